// The GraphQL-over-HTTP server audits of the graphql-http package against the real server
// binary. Fails on any MUST failure, and on any SHOULD warning other than the three where the
// application/json answers to parse, validation and variable coercion failures keep their 422.
//   node audit.js SERVER_BINARY     (TEST_DB_* name a MariaDB; NODE_PATH finds the packages)
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { serverAudits } = require('graphql-http');

const [serverBinary] = process.argv.slice(2);
const STEP_MS = 30000;
// application/json keeps 422 for these; the other media type answers 400.
const KEPT_WARNINGS = new Set(['572B', 'FDE2', '7B9B']);

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// The real server in a folder of its own, configured for the test database.
async function startServer(dir) {
  const env = process.env;
  fs.writeFileSync(path.join(dir, 'config.yaml'), [
    `DBuser: ${JSON.stringify(env.TEST_DB_USER)}`, `DBpass: ${JSON.stringify(env.TEST_DB_PASS)}`,
    `DBhost: ${JSON.stringify(env.TEST_DB_HOST)}`, `DBport: ${JSON.stringify(env.TEST_DB_PORT)}`,
    'DBname: "mysql"', 'secretkey: "k"', 'tokenExpiration: 60', ''].join('\n'));
  const port = await freePort();
  const childEnv = { ...env, PORT: String(port) };
  for (const key of ['DBUSER', 'DBPASS', 'DBHOST', 'DBPORT', 'DBNAME', 'TRUSTEDDOCUMENTS', 'INTROSPECTION']) {
    delete childEnv[key];
  }
  const log = fs.openSync(path.join(dir, 'server.log'), 'w');
  const child = spawn(serverBinary, [], { cwd: dir, env: childEnv, stdio: ['ignore', log, log] });
  fs.closeSync(log);
  let exited = null;
  child.on('exit', (code, signal) => { exited = signal || code; });
  const until = Date.now() + STEP_MS;
  for (;;) {
    if (exited !== null) throw new Error(`server exited (${exited}) before listening`);
    try {
      const res = await fetch(`http://127.0.0.1:${port}/`, { signal: AbortSignal.timeout(2000) });
      await res.arrayBuffer();
      if (res.status === 200) return { child, port };
    } catch (_) { /* not listening yet */ }
    if (Date.now() > until) throw new Error('server did not listen within 30 s');
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'audit_test_'));
  let server = null;
  try {
    server = await startServer(dir);
    const url = `http://127.0.0.1:${server.port}/query`;
    const fetchFn = (input, init = {}) => fetch(input, { ...init, signal: AbortSignal.timeout(STEP_MS) });
    const results = [];
    for (const { fn } of serverAudits({ url, fetchFn })) results.push(await fn());
    const bad = [];
    for (const r of results) {
      const kept = r.status === 'warn' && KEPT_WARNINGS.has(r.id);
      const line = `${r.status.padEnd(6)} ${r.id} ${r.name}${r.reason ? ` (${r.reason})` : ''}`;
      console.log(kept ? `${line} [kept: 422 on application/json]` : line);
      if (r.status === 'error' || (r.status === 'warn' && !kept)) bad.push(line);
    }
    const count = (s) => results.filter((r) => r.status === s).length;
    console.log(`audits: ${count('ok')} ok, ${count('error')} MUST failed, ${count('warn')} SHOULD warnings, ` +
      `${count('notice')} MAY notices`);
    if (bad.length > 0) throw new Error(`audits failed:\n${bad.join('\n')}`);
  } catch (e) {
    const log = path.join(dir, 'server.log');
    if (fs.existsSync(log)) console.error(`server log:\n${fs.readFileSync(log, 'utf8')}`);
    throw e;
  } finally {
    if (server) server.child.kill('SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`FAIL: ${e.stack || e}`);
  process.exit(1);
});
