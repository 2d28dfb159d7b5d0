'use strict';
// A cloud dispatch service on 127.0.0.2 for the agent's cloud client tests.
//
// Started with one argument, a JSON object:
//   tls:           {cert, key} PEM files: https instead of http
//   pingInterval:  the keep-alive period its open packets announce
//   raw:           {open: [texts]}: a bare WebSocket peer instead of Socket.IO,
//                  sending those packets first (for open packets that
//                  Socket.IO never makes), then "40"
//   script:        see `script` below; also changed later by {"op":"script"}
// It prints one line {"event":"listening","port":N,"key":base64 SPKI DER},
// then a line per upgrade request ({"event":"upgrade",target,host,userAgent})
// and per message from the agent ({"event":"message",text}, the whole
// packet text). It reads commands from standard input, a JSON object a line,
// and ends when standard input closes.
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const https = require('https');
const readline = require('readline');
const { Server } = require('socket.io');
const { WebSocketServer } = require('ws');

const options = JSON.parse(process.argv[2] || '{}');

// connect: send "40"; answerConnect / answerSync: acknowledge the device's
// announcement (with this service's key) and its keep-alives; connectExtra:
// members added to the announcement's reply body.
let script = Object.assign({ connect: true, answerConnect: true, answerSync: true, connectExtra: {} },
                           options.script || {});

const { publicKey, privateKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
const publicKeyText = publicKey.export({ type: 'spki', format: 'der' }).toString('base64');

function print(object) {
  process.stdout.write(JSON.stringify(object) + '\n');
}

// RSA-OAEP with SHA-1: 214 plain bytes to a 256-byte block, then Base64.
function encryptFor(agentKeyText, plain) {
  const key = crypto.createPublicKey({ key: Buffer.from(agentKeyText, 'base64'), format: 'der', type: 'spki' });
  const bytes = Buffer.from(plain, 'utf8');
  const blocks = [];
  for (let at = 0; at < bytes.length || at === 0; at += 214) {
    blocks.push(crypto.publicEncrypt({ key, padding: crypto.constants.RSA_PKCS1_OAEP_PADDING, oaepHash: 'sha1' },
                                     bytes.subarray(at, at + 214)));
    if (bytes.length === 0)
      break;
  }
  return Buffer.concat(blocks).toString('base64');
}

function decrypt(text) {
  const cipher = Buffer.from(text, 'base64');
  if (cipher.length === 0 || cipher.length % 256 !== 0)
    return { failed: true, text: '' };
  const blocks = [];
  try {
    for (let at = 0; at < cipher.length; at += 256)
      blocks.push(crypto.privateDecrypt({ key: privateKey, padding: crypto.constants.RSA_PKCS1_OAEP_PADDING,
                                          oaepHash: 'sha1' }, cipher.subarray(at, at + 256)));
  } catch (error) {
    return { failed: true, text: '' };
  }
  return { failed: false, text: Buffer.concat(blocks).toString('utf8') };
}

function connectReply() {
  return { statusCode: 200, headers: {}, body: Object.assign({ success: true, key: publicKeyText }, script.connectExtra) };
}
const syncReply = { statusCode: 200, headers: {}, body: { success: true, event: 'websocket_sync' } };

const server = options.tls
  ? https.createServer({ cert: fs.readFileSync(options.tls.cert), key: fs.readFileSync(options.tls.key) })
  : http.createServer();

// The TCP socket of each connection by its remote port, for a reset: under
// TLS the upgrade sees only the TLS socket.
const tcpSockets = new Map();
server.on('connection', (socket) => {
  const port = socket.remotePort;
  tcpSockets.set(port, socket);
  socket.on('close', () => {
    if (tcpSockets.get(port) === socket)
      tcpSockets.delete(port);
  });
});
let newestPort = 0;
server.on('upgrade', (request, socket) => {
  newestPort = socket.remotePort;
  print({ event: 'upgrade', target: request.url, host: request.headers.host || '',
          userAgent: request.headers['user-agent'] || '' });
});

// ---- Socket.IO ----
let newestEngine = null;  // engine.io socket of the newest connection
let newestSocket = null;  // its Socket.IO socket, once connected

function startSocketIo() {
  const io = new Server(server, {
    allowEIO3: true,
    transports: ['websocket'],
    pingInterval: options.pingInterval || 25000,
    // The agent never pings: the connection must not time out.
    pingTimeout: 1000000000,
    maxHttpBufferSize: 1e8,
  });
  io.engine.on('connection', (engineSocket) => {
    newestEngine = engineSocket;
    engineSocket.on('message', (data) => print({ event: 'message', text: '4' + data }));
  });
  // Withholds "40" by never letting the connection through.
  io.use((socket, next) => {
    if (script.connect)
      next();
  });
  io.on('connection', (socket) => {
    newestSocket = socket;
    socket.on('get', (request, ack) => {
      const event = request && request.data && request.data.event;
      if (typeof ack !== 'function')
        return;
      if (event === 'websocket_connect' && script.answerConnect)
        ack(connectReply());
      else if (event === 'websocket_sync' && script.answerSync)
        ack(syncReply);
    });
  });
}

// ---- A bare WebSocket peer ----
let newestRaw = null;

function startRaw() {
  const peer = new WebSocketServer({ noServer: true, maxPayload: 1e8 });
  server.on('upgrade', (request, socket, head) => {
    peer.handleUpgrade(request, socket, head, (ws) => {
      newestRaw = ws;
      for (const text of options.raw.open || [])
        ws.send(text);
      if (script.connect)
        ws.send('40');
      ws.on('message', (data) => {
        const text = data.toString();
        print({ event: 'message', text });
        let request = null;
        try {
          if (text.startsWith('420'))
            request = JSON.parse(text.slice(3))[1];
        } catch (error) {
          request = null;
        }
        const event = request && request.data && request.data.event;
        if (event === 'websocket_connect' && script.answerConnect)
          ws.send('430' + JSON.stringify([connectReply()]));
        else if (event === 'websocket_sync' && script.answerSync)
          ws.send('430' + JSON.stringify([syncReply]));
      });
    });
  });
}

// ---- Commands from the test ----
function send(text) {
  if (options.raw) {
    if (newestRaw)
      newestRaw.send(text);
  } else if (newestEngine) {
    // An engine.io packet: "0" open, "4" message (a Socket.IO packet).
    if (text.startsWith('0'))
      newestEngine.sendPacket('open', text.slice(1));
    else if (text.startsWith('4'))
      newestEngine.send(text.slice(1));
  }
}

function handle(command) {
  switch (command.op) {
  case 'script':
    script = Object.assign(script, command.script);
    break;
  case 'send':
    send(command.text);
    break;
  case 'emit':
    if (newestSocket)
      newestSocket.emit(command.channel, { data: command.data });
    break;
  case 'close':
    if (options.raw ? newestRaw : newestEngine)
      (options.raw ? newestRaw : newestEngine).close();
    break;
  case 'reset': {
    const socket = tcpSockets.get(newestPort);
    if (socket)
      socket.resetAndDestroy();
    break;
  }
  case 'encrypt':
    print({ event: 'result', id: command.id, text: encryptFor(command.key, command.text), failed: false });
    return;
  case 'decrypt':
    print(Object.assign({ event: 'result', id: command.id }, decrypt(command.text)));
    return;
  }
  if (command.id !== undefined)
    print({ event: 'result', id: command.id, text: '', failed: false });
}

if (options.raw)
  startRaw();
else
  startSocketIo();

server.listen(0, '127.0.0.2', () => {
  print({ event: 'listening', port: server.address().port, key: publicKeyText });
});

const input = readline.createInterface({ input: process.stdin });
input.on('line', (line) => {
  let command = {};
  try {
    command = JSON.parse(line);
    handle(command);
  } catch (error) {
    process.stderr.write('cloud service: ' + error.stack + '\n');
    if (command.id !== undefined)
      print({ event: 'result', id: command.id, text: '', failed: true });
  }
});
input.on('close', () => process.exit(0));
