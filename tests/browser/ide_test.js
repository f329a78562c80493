// The IDE page in Chromium: the page served by the real server binary runs `{ __typename }` and
// shows the answer. The content delivery network is answered from the npm packages of the exact
// versions the page names, byte for byte, so the integrity hashes are checked for real and the
// run needs no network. Every other address outside the server is refused.
//   node ide_test.js SERVER_BINARY CHROMIUM     (TEST_DB_* name a MariaDB; NODE_PATH finds the packages)
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { startServer, printServerLog } = require('../support/node/server');

const [serverBinary, chromiumPath] = process.argv.slice(2);
const CHROMIUM_FLAGS = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const CDN = 'https://cdn.jsdelivr.net/npm/';
const STEP_MS = 30000;

// "graphiql@3.0.6/graphiql.min.js" -> the file in the installed package, when its version matches.
function packageFile(cdnPath) {
  const m = /^((?:@[^/@]+\/)?[^/@]+)@([^/]+)\/(.+)$/.exec(cdnPath);
  if (!m) return null;
  const [, name, version, file] = m;
  const root = path.dirname(require.resolve(`${name}/package.json`));
  const installed = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8')).version;
  assert.equal(installed, version, `installed ${name} is ${installed}, the page asks for ${version}`);
  const full = path.join(root, file);
  return full.startsWith(root + path.sep) && fs.existsSync(full) ? full : null;
}

// A browser context that reaches the server and the npm packages only. tamper names a file
// served with one byte changed.
async function offlineContext(browser, port, tamper = null) {
  const context = await browser.newContext();
  const origin = `http://127.0.0.1:${port}/`;
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(origin)) return route.continue();
    if (!url.startsWith(CDN)) return route.abort('blockedbyclient');
    const file = packageFile(url.slice(CDN.length).split(/[?#]/)[0]);
    if (!file) return route.fulfill({ status: 404, body: 'not in the npm packages' });
    let body = fs.readFileSync(file);
    if (tamper && url.endsWith(tamper)) body = Buffer.concat([body, Buffer.from('\n')]);
    return route.fulfill({
      status: 200,
      body,
      headers: {
        'Content-Type': file.endsWith('.css') ? 'text/css' : 'application/javascript',
        'Access-Control-Allow-Origin': '*',
      },
    });
  });
  return context;
}

function watch(page) {
  const messages = [];
  page.on('console', (m) => messages.push(`console ${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => messages.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => messages.push(`failed: ${r.url()} ${r.failure()?.errorText}`));
  return messages;
}

async function runsTypenameQuery(browser, port) {
  const context = await offlineContext(browser, port);
  const page = await context.newPage();
  const messages = watch(page);
  try {
    await page.goto(`http://127.0.0.1:${port}/`);
    assert.equal(await page.title(), 'GraphQL playground');
    const editor = '.graphiql-query-editor .CodeMirror';
    await page.waitForSelector(editor, { timeout: STEP_MS });
    // The header editor is offered and starts empty.
    await page.getByText('Headers', { exact: true }).click({ timeout: STEP_MS });
    const headers = await page.locator('.graphiql-editor-tool .CodeMirror').last()
      .evaluate((el) => el.CodeMirror.getValue());
    assert.equal(headers.trim(), '', 'header editor text');
    await page.locator(editor).evaluate((el) => el.CodeMirror.setValue('{ __typename }'));
    await page.click('.graphiql-execute-button', { timeout: STEP_MS });
    const result = page.locator('.result-window .CodeMirror');
    await page.waitForFunction(
      () => /\S/.test(document.querySelector('.result-window .CodeMirror')?.CodeMirror?.getValue() ?? ''),
      null, { timeout: STEP_MS });
    const answer = await result.evaluate((el) => el.CodeMirror.getValue());
    let parsed;
    try {
      parsed = JSON.parse(answer);
    } catch (_) {
      assert.fail(`result pane holds no JSON: ${answer}`);
    }
    assert.deepEqual(parsed, { data: { __typename: 'Query' } }, `result pane: ${answer}`);
    console.log(`ok - the IDE ran { __typename }: ${JSON.stringify(parsed)}`);
  } catch (e) {
    e.message += `\n${messages.join('\n')}`;
    throw e;
  } finally {
    await context.close();
  }
}

// A file that differs from the hash the page names is refused, so the IDE never starts.
async function refusesTamperedScript(browser, port) {
  const context = await offlineContext(browser, port, 'react.production.min.js');
  const page = await context.newPage();
  const messages = watch(page);
  try {
    await page.goto(`http://127.0.0.1:${port}/`, { waitUntil: 'load' });
    assert.equal(await page.evaluate(() => typeof window.React), 'undefined', 'tampered React ran');
    assert.ok(messages.some((m) => /integrity/i.test(m)), `no integrity refusal:\n${messages.join('\n')}`);
    console.log('ok - a script that does not match its integrity hash is refused');
  } finally {
    await context.close();
  }
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'browser_test_'));
  let server = null;
  let browser = null;
  try {
    server = await startServer(serverBinary, dir);
    browser = await chromium.launch({
      executablePath: chromiumPath, headless: true, args: CHROMIUM_FLAGS, timeout: STEP_MS,
    });
    await runsTypenameQuery(browser, server.port);
    await refusesTamperedScript(browser, server.port);
  } catch (e) {
    printServerLog(dir);
    throw e;
  } finally {
    if (browser) await browser.close().catch(() => {});
    if (server) server.child.kill('SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`FAIL: ${e.stack || e}`);
  process.exit(1);
});
