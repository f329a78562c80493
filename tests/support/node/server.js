// The real server binary for a node test: in a folder of its own, configured for the test
// database (TEST_DB_*), on a free port.
'use strict';

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const START_MS = 30000;

// A port from scripts/free-port.sh, which picks outside the kernel's local port range.
function freePort() {
  const script = path.join(__dirname, '..', '..', '..', 'scripts', 'free-port.sh');
  return Number(execFileSync(script, { encoding: 'utf8' }).trim());
}

// Starts serverBinary in dir (config.yaml and server.log there) and resolves with { child, port }
// once GET / answers 200. The DB* environment variables would override the file, so they are
// dropped, and so are the switches the file leaves at their defaults. extraConfig: more lines
// of config.yaml.
async function startServer(serverBinary, dir, extraConfig = []) {
  const env = process.env;
  fs.writeFileSync(path.join(dir, 'config.yaml'), [
    `DBuser: ${JSON.stringify(env.TEST_DB_USER)}`, `DBpass: ${JSON.stringify(env.TEST_DB_PASS)}`,
    `DBhost: ${JSON.stringify(env.TEST_DB_HOST)}`, `DBport: ${JSON.stringify(env.TEST_DB_PORT)}`,
    'DBname: "mysql"', 'secretkey: "k"', 'tokenExpiration: 60', ...extraConfig, ''].join('\n'));
  const port = await freePort();
  const childEnv = { ...env, PORT: String(port) };
  for (const key of ['DBUSER', 'DBPASS', 'DBHOST', 'DBPORT', 'DBNAME', 'TRUSTEDDOCUMENTS', 'INTROSPECTION', 'IDEPAGE',
    'IDEASSETS']) {
    delete childEnv[key];
  }
  const log = fs.openSync(path.join(dir, 'server.log'), 'w');
  const child = spawn(serverBinary, [], { cwd: dir, env: childEnv, stdio: ['ignore', log, log] });
  fs.closeSync(log);
  let exited = null;
  child.on('exit', (code, signal) => { exited = signal || code; });
  const until = Date.now() + START_MS;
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

// Prints dir's server.log to standard error, for a failed test.
function printServerLog(dir) {
  const log = path.join(dir, 'server.log');
  if (fs.existsSync(log)) console.error(`server log:\n${fs.readFileSync(log, 'utf8')}`);
}

module.exports = { startServer, printServerLog };
