// The status page in a real browser: Debian's chromium, headless, driven by the pinned
// puppeteer-core. The page is written by the test build from a history of 500 passes and a RED
// prove laid down here, then opened from its file with the network cut off.
// usage: node page_test.js <gototarn test build> <its project folder> <output folder>
// Exit 77 (skipped) when chromium or puppeteer-core is missing.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const { execFileSync } = require("child_process");

const [bin, root, outDir] = process.argv.slice(2);
const chromium = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find((p) => fs.existsSync(p));
if (!chromium) {
  console.log("chromium not found (Debian package chromium; scripts/setup.sh installs it)");
  process.exit(77);
}
let puppeteer;
try {
  puppeteer = require("puppeteer-core");
} catch (e) {
  // Only a missing module is a skip: one that is there but cannot load (a release that asks
  // for a newer Node.js than Debian's, say) is a fault of the set-up and fails the test.
  if (e.code !== "MODULE_NOT_FOUND") throw e;
  console.log("puppeteer-core not installed in tests/browser (scripts/setup.sh installs it)");
  process.exit(77);
}

const report = path.join(root, "out", "report");
const passes = 500;
const redEvery = 7;
// The last passes are RED in a row: the headline says since when.
const redTail = 3;
const isGreen = (i) => i % redEvery !== 0 && i < passes - redTail;
let reds = 0;
for (let i = 0; i < passes; i++) reds += isGreen(i) ? 0 : 1;
const feedReason = "feed · RED · 3 of 14 sources answered";

function utc(ms) {
  return new Date(ms).toISOString().replace(/\.\d{3}Z$/, "Z");
}

const passTime = (now, i) => utc(now - (passes - i) * 20 * 60 * 1000);

// 500 ticks twenty minutes apart, every seventh RED and the last three, the last tick's record
// with its failed step's reason, and a prove whose failures sit between passing steps.
function layFixture(now) {
  fs.mkdirSync(report, { recursive: true });
  const lines = [];
  for (let i = 0; i < passes; i++) {
    const green = isGreen(i);
    const feed = { name: "feed", ok: green, ms: 2000, ...(green ? {} : { fail: feedReason }) };
    lines.push(JSON.stringify({
      chore: "say", ms: 3000 + (i % 50) * 20, ts: passTime(now, i),
      verdict: green ? "GREEN" : "RED",
      steps: [feed, { name: "brain", ok: true, ms: 900 }],
    }));
  }
  fs.writeFileSync(path.join(report, "ticks.jsonl"), lines.join("\n") + "\n");
  fs.writeFileSync(path.join(report, "tick.json"), JSON.stringify({
    chore: "say", command: "tick", line: "tick · RED · 2900ms", ms: 2900, ts: passTime(now, passes - 1), verdict: "RED",
    steps: [{ name: "feed", ok: false, ms: 2000, fail: feedReason }, { name: "brain", ok: true, ms: 900 }],
  }));
  const steps = [];
  for (let i = 0; i < 60; i++) {
    const failed = i === 10 || i === 40;
    steps.push({ name: `example_${i}`, ok: !failed, ms: 100, ...(failed ? { fail: `FAIL exit ${i} <b>not bold</b> ` + "x".repeat(400) } : {}) });
  }
  fs.writeFileSync(path.join(report, "prove.json"), JSON.stringify({
    chore: "", command: "prove", line: "prove · RED", ms: 60000, steps, ts: utc(now - 3600 * 1000), verdict: "RED",
  }));
}

async function main() {
  fs.mkdirSync(outDir, { recursive: true });
  const river = path.join(root, "examples", "gates", "RIVER.tn");
  fs.mkdirSync(path.dirname(river), { recursive: true });
  fs.writeFileSync(river, 'main:\n  print "river"\n');
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "page-home-"));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "page-profile-"));
  fs.rmSync(report, { recursive: true, force: true });
  const now = Date.now();
  layFixture(now);
  try {
    execFileSync(bin, ["gates"], { cwd: home, env: { ...process.env, HOME: home }, stdio: "ignore" });
  } finally {
    fs.rmSync(river, { force: true });
  }
  const page_file = path.join(report, "index.html");
  const size = fs.statSync(page_file).size;
  if (size > 200 * 1024) throw new Error(`page weighs ${size} bytes`);

  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      `--user-data-dir=${profile}`],
  });
  const problems = [];
  try {
    const page = await browser.newPage();
    const fetched = [];
    page.on("console", (m) => { if (m.type() === "error") problems.push(`console error: ${m.text()}`); });
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    await page.setRequestInterception(true);
    page.on("request", (r) => {
      if (r.url().startsWith("file:")) return r.continue();
      fetched.push(r.url());
      return r.abort();
    });
    await page.setOfflineMode(true);
    await page.setViewport({ width: 360, height: 800 });
    await page.goto("file://" + page_file, { waitUntil: "load" });

    const seen = await page.evaluate(() => ({
      marks: document.querySelectorAll("#history svg .mark").length,
      red: document.querySelectorAll("#history svg .mark.red").length,
      scripts: document.scripts.length,
      order: [...document.querySelectorAll("#prove ol.steps > li")].map((li) => li.className + " " + li.textContent.split(" · ")[0]),
      unmarked: [...document.querySelectorAll("#prove ol.steps > li")].filter((li) => !/ · (ok|FAIL) · /.test(li.textContent)).length,
      headline: document.querySelector("#headline")?.textContent ?? "",
      since: document.querySelector("#headline .since")?.textContent ?? "",
      firstSection: document.querySelector("main > section")?.id,
      headlineBeforeSections: !!document.querySelector("#headline ~ section"),
      tickReason: document.querySelector("#tick tr.failed pre.reason")?.textContent ?? "",
      failingNow: document.querySelector("ol.failing")?.textContent ?? "",
      folded: [...document.querySelectorAll("#prove details.passed")].map((d) => ({
        open: d.open, summary: d.querySelector("summary").textContent,
        shown: [...d.querySelectorAll("li")].filter((li) => li.checkVisibility()).length,
      })),
      firstFailedShown: document.querySelector("#prove li.failed")?.checkVisibility() ? 1 : 0,
      scrollWidth: document.documentElement.scrollWidth,
      clientWidth: document.documentElement.clientWidth,
      light: getComputedStyle(document.body).backgroundColor,
    }));
    if (fetched.length) problems.push(`the page asked the network for ${fetched.join(", ")}`);
    if (seen.scripts !== 0) problems.push(`${seen.scripts} scripts on the page`);
    if (seen.marks !== passes) problems.push(`${seen.marks} marks for ${passes} passes`);
    if (seen.red !== reds) problems.push(`${seen.red} RED marks for ${reds} RED passes`);
    const firstTwo = seen.order.slice(0, 2).join(" | ");
    if (firstTwo !== "failed example_10 | failed example_40") problems.push(`prove lists first: ${firstTwo}`);
    if (seen.order.length !== 60) problems.push(`${seen.order.length} prove steps listed`);
    if (seen.unmarked !== 0) problems.push(`${seen.unmarked} prove steps marked neither ok nor FAIL`);
    if (!seen.headline.startsWith("RED since ")) problems.push(`headline: ${seen.headline}`);
    if (!seen.since.startsWith(passTime(now, passes - redTail))) problems.push(`since ${seen.since}, not the first of the last RED passes`);
    if (!seen.headline.includes(`last GREEN ${passTime(now, passes - redTail - 1)}`)) problems.push(`headline without the last GREEN pass: ${seen.headline}`);
    if (!seen.headlineBeforeSections) problems.push("the headline does not open the page");
    if (seen.tickReason !== feedReason) problems.push(`the RED tick's failed step says: ${seen.tickReason}`);
    if (!seen.failingNow.includes(feedReason)) problems.push(`what fails now: ${seen.failingNow}`);
    const fold = seen.folded[0];
    if (seen.folded.length !== 1 || fold.open || fold.summary !== "58 passed" || fold.shown !== 0)
      problems.push(`passed prove steps not folded: ${JSON.stringify(seen.folded)}`);
    if (seen.firstFailedShown === 0) problems.push("the failed prove steps are not shown");
    if (seen.scrollWidth > seen.clientWidth) problems.push(`horizontal scroll at 360 px: ${seen.scrollWidth} > ${seen.clientWidth}`);
    await page.screenshot({ path: path.join(outDir, "status-360.png"), fullPage: true });

    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
    const dark = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    if (dark === seen.light) problems.push(`the same background in dark mode: ${dark}`);
    await page.setViewport({ width: 1280, height: 900 });
    await page.screenshot({ path: path.join(outDir, "status-dark-1280.png"), fullPage: true });
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
    fs.rmSync(home, { recursive: true, force: true });
  }
  if (problems.length) {
    for (const p of problems) console.error(p);
    process.exit(1);
  }
  console.log(`page ${size} bytes, ${passes} marks (${reds} RED), no console error, fits 360 px; screenshots in ${outDir}`);
}

main().catch((e) => { console.error(e); process.exit(1); });
