// The GraphQL-over-HTTP server audits of the graphql-http package against the real server
// binary. Fails on any MUST failure, and on any SHOULD warning other than the three where the
// application/json answers to parse, validation and variable coercion failures keep their 422.
//   node audit.js SERVER_BINARY     (TEST_DB_* name a MariaDB; NODE_PATH finds the packages)
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { serverAudits } = require('graphql-http');
const { startServer, printServerLog } = require('../support/node/server');

const [serverBinary] = process.argv.slice(2);
const STEP_MS = 30000;
// application/json keeps 422 for these; the other media type answers 400.
const KEPT_WARNINGS = new Set(['572B', 'FDE2', '7B9B']);

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'audit_test_'));
  let server = null;
  try {
    server = await startServer(serverBinary, dir);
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
    printServerLog(dir);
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
