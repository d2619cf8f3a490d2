// Tokenizes program files with the Tarn TextMate grammar and fails when a file that
// gototarn parses shows a token scoped `invalid.`: the grammar must never paint a sound
// program as an error. Files that do not parse (deliberately broken examples) are only
// tokenized, which must not throw.
//   node scan_examples.js <grammar.json> <gototarn> <file.tn>...
'use strict';
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');
const vsctm = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');

async function main() {
    const [grammarPath, program, ...files] = process.argv.slice(2);
    const wasm = fs.readFileSync(path.join(path.dirname(require.resolve('vscode-oniguruma')), 'onig.wasm'));
    await oniguruma.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength));
    const registry = new vsctm.Registry({
        onigLib: Promise.resolve({
            createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
            createOnigString: (text) => new oniguruma.OnigString(text),
        }),
        loadGrammar: async (scope) =>
            scope === 'source.tarn'
                ? vsctm.parseRawGrammar(fs.readFileSync(grammarPath, 'utf8'), grammarPath)
                : null,
    });
    const grammar = await registry.loadGrammar('source.tarn');

    let checked = 0;
    let failed = 0;
    for (const file of files) {
        const parses = spawnSync(program, ['parse', file], { stdio: 'ignore' }).status === 0;
        const lines = fs.readFileSync(file, 'utf8').split(/\r\n|\r|\n/);
        let stack = vsctm.INITIAL;
        const bad = [];
        lines.forEach((line, i) => {
            const result = grammar.tokenizeLine(line, stack);
            for (const token of result.tokens) {
                if (token.scopes.some((scope) => scope.startsWith('invalid.'))) {
                    const text = line.slice(token.startIndex, token.endIndex);
                    bad.push(`${file}:${i + 1}:${token.startIndex + 1}: ${JSON.stringify(text)} ${token.scopes.join(' ')}`);
                }
            }
            stack = result.ruleStack;
        });
        if (!parses) continue;
        checked++;
        if (bad.length > 0) {
            failed++;
            console.log(`FAIL: ${file} parses, but the grammar marks errors:`);
            bad.forEach((line) => console.log(`  ${line}`));
        }
    }
    console.log(`grammar on examples: ${checked - failed} passed, ${failed} failed`);
    if (checked === 0) {
        console.log('FAIL: no example program parsed; nothing was checked');
        process.exit(1);
    }
    process.exit(failed === 0 ? 0 : 1);
}

main().catch((error) => {
    console.log(`FAIL: ${error.stack || error}`);
    process.exit(1);
});
