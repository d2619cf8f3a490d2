// prove's own checks of what the sibling leaves: the Mara form, the mail digest's act and the
// receipt.
#include <gtest/gtest.h>

#include "cli/checks/checks.hpp"
#include "test_support.hpp"

namespace tarn {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// The program and the release are both required, and the tn and json flags appear in the text only
// when one of them is absent. A release that is there but fails the look at its content gets the
// other message. FORM.txt is optional: without it the line still passes and only loses that name.
TEST(ProveSteps, MaraForm) {
    const std::string good = "{\n  \"agent\": \"mara\",\n  \"mind_form\": {}\n}\n";
    struct Case {
        const char* name;
        bool tn;
        std::optional<std::string> json;  // none: no file
        bool form;
        bool passed;
        std::string text;
    };
    const Case cases[] = {
        {"all there", true, good, true, true, "OK · MARA.tn · mara.json · FORM.txt"},
        {"no FORM.txt", true, good, false, true, "OK · MARA.tn · mara.json"},
        {"no program", false, good, true, false, "FAIL · tn=false json=true"},
        {"no release", true, std::nullopt, true, false, "FAIL · tn=true json=false"},
        {"neither", false, std::nullopt, false, false, "FAIL · tn=false json=false"},
        // The agent member must be written with one blank after the colon.
        {"compact JSON", true, R"({"agent":"mara","mind_form":{}})", true, false,
         "FAIL · mara.json missing mind_form"},
        {"no mind form", true, "{\"agent\": \"mara\"}", true, false,
         "FAIL · mara.json missing mind_form"},
        {"not UTF-8", true, "{\"agent\": \"mara\", \"mind_form\": \"\xff\"}", true, false,
         "FAIL · mara.json missing mind_form"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh project for each row, so that a file written for one cannot satisfy the next.
        TempDir project;
        if (c.tn) test::write(project / "examples/mara/MARA.tn", "main:\n  print \"mara\"\n");
        // With no value the file is left out altogether, which is a different case from a file
        // with bad content.
        if (c.json) test::write(project / "releases/mara.json", *c.json);
        if (c.form) test::write(project / "examples/mara/FORM.txt", "digest → act → carry\n");
        const cli::StepLine line = cli::mara_form_line(project.path());
        EXPECT_EQ(line.passed, c.passed);
        EXPECT_EQ(line.text, c.text);
    }
    // A folder in the release's place is not the file.
    TempDir project;
    // The program is in place, so json=false can come only from the folder at the release path.
    test::write(project / "examples/mara/MARA.tn", "main:\n");
    fs::create_directories(project / "releases/mara.json");
    EXPECT_EQ(cli::mara_form_line(project.path()).text, "FAIL · tn=true json=false");
}

// The line passes when all three bus files exist, whatever they hold. The text after OK comes from
// the digest alone, and a digest without a usable act line gives "act?" and still passes.
TEST(ProveSteps, DigestAct) {
    struct Case {
        const char* name;
        std::optional<std::string> digest;
        bool carry;
        bool act;
        bool passed;
        std::string text;
    };
    // In the first row the value "  reply to the landlord \t" loses its blanks and tab at both
    // ends, and the later act=later is ignored. The CRLF row shows that the carriage return does
    // not reach the text either.
    const Case cases[] = {
        {"the first act line, trimmed",
         "# digest\nn=2\nact=  reply to the landlord \t\nact=later\n", true, true, true,
         "OK · reply to the landlord"},
        {"CRLF line ends", "# digest\r\nact=call the school\r\n", true, true, true,
         "OK · call the school"},
        {"no act line", "# digest\nn=2\n", true, true, true, "OK · act?"},
        {"an indented act line does not count", "  act=x\n", true, true, true, "OK · act?"},
        {"not UTF-8", "act=\xff\n", true, true, true, "OK · act?"},
        {"no digest", std::nullopt, true, true, false, "FAIL · digest=false carry=true act=true"},
        {"no carry", "act=x\n", false, true, false, "FAIL · digest=true carry=false act=true"},
        {"no bus files", std::nullopt, false, false, false,
         "FAIL · digest=false carry=false act=false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir bus;
        if (c.digest) test::write(bus / "TARN_MAIL_DIGEST_NOW.txt", *c.digest);
        // The carry and act files also hold an act line. If the text were taken from one of them,
        // the rows that expect "act?" would show x instead.
        if (c.carry) test::write(bus / "TARN_MAIL_CARRY.txt", "act=x\n");
        if (c.act) test::write(bus / "TARN_MAIL_ACT_NOW.txt", "act=x\n");
        const cli::StepLine line = cli::digest_act_line(bus.path());
        EXPECT_EQ(line.passed, c.passed);
        EXPECT_EQ(line.text, c.text);
    }
    // A bus folder that does not exist gives the same text as the last row, where the folder
    // exists but is empty.
    TempDir missing;
    EXPECT_EQ(cli::digest_act_line(missing / "no/such/bus").text,
              "FAIL · digest=false carry=false act=false");
}

TEST(ProveSteps, Receipt) {
    // The one flag sets two lines that must agree: true gives verdict=GREEN with exit=0, false
    // gives verdict=RED with exit=1.
    EXPECT_EQ(cli::receipt_text("2026-12-14T13:05:00+00:00", true, "37", "vm"),
              "# TARN PROVE · 2026-12-14T13:05:00+00:00\nverdict=GREEN\nexit=0\nphase=37\n"
              "cmd=gototarn prove\nbox=vm\n"
              "law=email is disk · prove GREEN/RED only · cite or lose\n");
    EXPECT_EQ(cli::receipt_text("unknown", false, "?", "vm"),
              "# TARN PROVE · unknown\nverdict=RED\nexit=1\nphase=?\ncmd=gototarn prove\nbox=vm\n"
              "law=email is disk · prove GREEN/RED only · cite or lose\n");
}

// With the bus folder missing, the suite still writes its receipt (making the folder) and ends
// RED; every step still runs. The test project has no examples, so it is quick.
TEST(Prove, AnEmptyHouseIsRedButLeavesItsReceipt) {
    TempDir home, cwd;
    // CARGO names a path that does not exist, so a step that relies on it cannot start a real
    // build.
    auto got = test::run_cli({"prove"}, home.path(), cwd.path(), {"CARGO=/nonexistent/cargo"});
    EXPECT_EQ(got.status, 1);
    EXPECT_TRUE(got.out.starts_with("prove · Phase 37 · Mara form · magnum opus\n")) << got.out;
    // The step lines are searched for with a leading line feed, so each must begin a line of its
    // own. The search stops before the parts that depend on paths or on the system's error text.
    EXPECT_NE(got.out.find("\nprove · hello · FAIL read "), std::string::npos);
    EXPECT_NE(got.out.find("\nprove · learn · FAIL read "), std::string::npos);
    EXPECT_NE(got.out.find("\nprove · gates · gates · river emit · "), std::string::npos);
    EXPECT_NE(got.out.find("\nprove · buddy hello · FAIL "), std::string::npos);
    // These are the words that DigestAct expects for a bus without files, here seen through the
    // whole command.
    EXPECT_NE(got.out.find("\nprove · digest_act · FAIL · digest=false carry=false act=false\n"),
              std::string::npos);
    EXPECT_TRUE(got.out.ends_with("prove · RED\n")) << got.out;
    // The scratch home began empty, so this file can only come from the run above.
    const std::string receipt = test::read(home / "fleet/bus/mara/TARN_PROVE_NOW.txt");
    EXPECT_TRUE(receipt.starts_with("# TARN PROVE · ")) << receipt;
    // The receipt's exit line must agree with the status 1 that the process itself returned. The
    // time in the heading varies, which is why the receipt is not compared whole.
    EXPECT_NE(receipt.find("\nverdict=RED\nexit=1\n"), std::string::npos);
}

}  // namespace
}  // namespace tarn
