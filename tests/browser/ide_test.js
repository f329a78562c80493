// The IDE page in Chromium: the page served by the real server binary runs `{ __typename }` and
// shows the answer. The content delivery network is answered from the npm packages of the exact
// versions the page names, byte for byte, so the integrity hashes are checked for real and the
// run needs no network. Every other address outside the server is refused. Then both ideAssets
// modes behind a firewall (every request outside the server aborted): from the content delivery
// network the page stays at "Loading...", from the server's own files the IDE runs the query.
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

// A browser context that reaches the server alone, as behind a firewall: every other request is
// aborted, and its address kept in blocked.
async function firewalledContext(browser, port) {
  const context = await browser.newContext();
  const origin = `http://127.0.0.1:${port}/`;
  const blocked = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(origin)) return route.continue();
    blocked.push(url);
    return route.abort('blockedbyclient');
  });
  return { context, blocked };
}

function watch(page) {
  const messages = [];
  page.on('console', (m) => messages.push(`console ${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => messages.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => messages.push(`failed: ${r.url()} ${r.failure()?.errorText}`));
  return messages;
}

// Loads the page in the context, runs `{ __typename }` in the IDE and checks the result pane.
async function runsTypenameQuery(context, port, how) {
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
    console.log(`ok - the IDE ran { __typename } ${how}: ${JSON.stringify(parsed)}`);
  } catch (e) {
    e.message += `\n${messages.join('\n')}`;
    throw e;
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

// ideAssets: cdn behind a firewall: the four files cannot be fetched, so the IDE never replaces
// the loading text and the page's script finds no IDE.
async function cdnBehindFirewallStaysLoading(browser, port) {
  const { context, blocked } = await firewalledContext(browser, port);
  const page = await context.newPage();
  const messages = watch(page);
  try {
    await page.goto(`http://127.0.0.1:${port}/`, { waitUntil: 'load' });
    assert.equal(await page.locator('#graphiql').innerText(), 'Loading...');
    assert.equal(await page.evaluate(() => typeof window.React), 'undefined', 'React ran');
    assert.ok(messages.some((m) => /page error: GraphiQL is not defined/.test(m)), messages.join('\n'));
    assert.deepEqual(blocked.sort(), [
      `${CDN}graphiql@3.0.6/graphiql.min.css`, `${CDN}graphiql@3.0.6/graphiql.min.js`,
      `${CDN}react-dom@18.2.0/umd/react-dom.production.min.js`, `${CDN}react@18.2.0/umd/react.production.min.js`,
    ]);
    console.log('ok - ideAssets: cdn behind a firewall stays at "Loading..." (the four files blocked)');
  } finally {
    await context.close();
  }
}

// ideAssets: embedded behind a firewall: everything comes from the server, nothing is blocked.
async function embeddedBehindFirewallRuns(browser, port) {
  const { context, blocked } = await firewalledContext(browser, port);
  try {
    await runsTypenameQuery(context, port, 'from the server\'s own files behind a firewall');
    assert.deepEqual(blocked, [], 'requests outside the server');
  } finally {
    await context.close();
  }
}

async function main() {
  const dirs = [];
  const servers = [];
  let browser = null;
  // A server in a folder of its own, with the extra configuration lines.
  const start = async (extraConfig) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'browser_test_'));
    dirs.push(dir);
    const server = await startServer(serverBinary, dir, extraConfig);
    servers.push(server);
    return server;
  };
  try {
    const cdn = await start([]);
    browser = await chromium.launch({
      executablePath: chromiumPath, headless: true, args: CHROMIUM_FLAGS, timeout: STEP_MS,
    });
    const context = await offlineContext(browser, cdn.port);
    try {
      await runsTypenameQuery(context, cdn.port, 'with the content delivery network answered from the npm packages');
    } finally {
      await context.close();
    }
    await refusesTamperedScript(browser, cdn.port);
    await cdnBehindFirewallStaysLoading(browser, cdn.port);
    const embedded = await start(['ideAssets: embedded']);
    await embeddedBehindFirewallRuns(browser, embedded.port);
  } catch (e) {
    for (const dir of dirs) printServerLog(dir);
    throw e;
  } finally {
    if (browser) await browser.close().catch(() => {});
    for (const server of servers) server.child.kill('SIGKILL');
    for (const dir of dirs) fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`FAIL: ${e.stack || e}`);
  process.exit(1);
});
