// The websocket transport as the ws package's client sees it, against the real server binary: how
// connections end when the client breaks the protocol, where a close frame with a reserved code
// would make the client fail instead of reporting the closure.
//   node ws_test.js SERVER_BINARY     (TEST_DB_* name a MariaDB; NODE_PATH finds the packages)
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const WebSocket = require('ws');
const { startServer, printServerLog } = require('../support/node/server');

const [serverBinary] = process.argv.slice(2);
const STEP_MS = 10000;

// Opens a connection, sends connection_init and waits for the ack; then runs send(ws) and
// resolves with how the connection ended: { code, reason, errors } (errors the client raised).
function session(port, protocol, send) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/query`, protocol);
    const errors = [];
    const timer = setTimeout(() => { ws.terminate(); reject(new Error(`${protocol}: no end within ${STEP_MS} ms`)); },
      STEP_MS);
    ws.on('open', () => ws.send(JSON.stringify({ type: 'connection_init' })));
    ws.on('message', (data) => {
      if (JSON.parse(data.toString()).type === 'connection_ack') send(ws);
    });
    ws.on('error', (e) => errors.push(e.message));
    ws.on('close', (code, reason) => {
      clearTimeout(timer);
      resolve({ code, reason: reason.toString(), errors });
    });
  });
}

const DISTANCE = '{ queryCheckDistance(M_StaffID: "S001", M_CompanyID: "C001", CurrentLatitude: "-6.175392", ' +
  'CurrentLongitude: "106.827153") { status } }';

const CASES = [
  {
    name: 'a message that cannot be decoded ends the connection without a close frame',
    protocol: 'graphql-ws',
    send: (ws) => ws.send('nope'),
    want: { code: 1006, reason: '', errors: [] },
  },
  {
    name: 'an unknown message type later on, likewise',
    protocol: 'graphql-transport-ws',
    send: (ws) => ws.send(JSON.stringify({ type: 'connection_terminate' })),
    want: { code: 1006, reason: '', errors: [] },
  },
  {
    // The first operation waits for the database while the second arrives.
    name: 'graphql-transport-ws: a running operation\'s id used again closes 4409',
    protocol: 'graphql-transport-ws',
    // Both frames in one segment, so the server reads the second while the first still waits on
    // the database, however loaded the machine is.
    send: (ws) => {
      ws._socket.cork();
      for (let i = 0; i < 2; i++) ws.send(JSON.stringify({ id: 'x', type: 'subscribe', payload: { query: DISTANCE } }));
      process.nextTick(() => ws._socket.uncork());
    },
    want: { code: 4409, reason: 'Subscriber for x already exists', errors: [] },
  },
];

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'websocket_node_test_'));
  let server = null;
  let failed = 0;
  try {
    server = await startServer(serverBinary, dir);
    for (const c of CASES) {
      const got = await session(server.port, c.protocol, c.send);
      try {
        assert.deepEqual(got, c.want);
        console.log(`ok     ${c.name}`);
      } catch (e) {
        failed++;
        console.log(`FAIL   ${c.name}: got ${JSON.stringify(got)}, want ${JSON.stringify(c.want)}`);
      }
    }
    if (failed > 0) throw new Error(`${failed} of ${CASES.length} cases failed`);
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
