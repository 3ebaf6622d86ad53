// The Node.js peer for bench/run.sh: the same relay written with node's
// http module alone. One process, because the state and its version are
// shared by every poller; a cluster of processes would each hold a state
// of its own and answer polls with different versions.
//   node relay.mjs PORT SCREEN_HTML
// Listens on 127.0.0.1 only.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';

const port = Number(process.argv[2]);
const screenFile = process.argv[3];
const viewerWindowMs = 5000;

let version = 0;
let state = 'null'; // the text as posted
let media = Buffer.from('{}');
// The poll answer is made once per version, on its first poll.
let answer = null;
let answerVersion = -1;
const viewers = new Map(); // host -> time of its last poll

const escapes = { '<': '\\u003c', '>': '\\u003e', '&': '\\u0026', '\u2028': '\\u2028', '\u2029': '\\u2029' };

function pollAnswer() {
  if (answerVersion !== version) {
    // Compact, with <>& escaped; they occur only inside strings.
    const data = JSON.stringify(JSON.parse(state)).replace(/[<>&\u2028\u2029]/g, (c) => escapes[c]);
    answer = Buffer.from(`{"data":${data},"v":${version}}`);
    answerVersion = version;
  }
  return answer;
}

// Like the server: an empty value is -1, anything but digits with an
// optional sign is 0.
function heldVersion(text) {
  if (text === null || text === '') return -1;
  if (!/^[+-]?\d+$/.test(text)) return 0;
  return Number(text);
}

function isOperator(req) {
  const a = req.socket.remoteAddress;
  return a === '127.0.0.1' || a === '::1' || a === '::ffff:127.0.0.1';
}

function host(req) {
  const a = req.socket.remoteAddress || '';
  return a.startsWith('::ffff:') ? a.slice(7) : a;
}

function reply(res, status, body, type) {
  const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
  if (status !== 204) headers['Content-Length'] = body.length;
  res.writeHead(status, headers);
  res.end(status === 204 ? undefined : body);
}

function readBody(req, done) {
  const parts = [];
  req.on('data', (c) => parts.push(c));
  req.on('end', () => done(Buffer.concat(parts)));
}

function lanUrls() {
  const urls = [];
  for (const list of Object.values(os.networkInterfaces()))
    for (const a of list || []) if (a.family === 'IPv4' && !a.internal) urls.push(`http://${a.address}:${port}/screen`);
  return urls;
}

const server = http.createServer((req, res) => {
  const q = req.url.indexOf('?');
  const path = q < 0 ? req.url : req.url.slice(0, q);
  if (req.method === 'GET') {
    if (path === '/state') {
      viewers.set(host(req), Date.now());
      const held = heldVersion(q < 0 ? null : new URLSearchParams(req.url.slice(q + 1)).get('v'));
      if (held === version) return reply(res, 204, null, 'text/plain');
      return reply(res, 200, pollAnswer(), 'application/json');
    }
    if (path === '/media') return reply(res, 200, media, 'application/json');
    if (path === '/screen' || path === '/screen.html') {
      return fs.readFile(screenFile, (err, data) => {
        if (err) reply(res, 404, Buffer.from('missing screen.html'), 'text/plain; charset=utf-8');
        else reply(res, 200, data, 'text/html; charset=utf-8');
      });
    }
    if (path === '/info') {
      const now = Date.now();
      let n = 0;
      for (const [h, t] of viewers) {
        if (now - t < viewerWindowMs) n++;
        else viewers.delete(h);
      }
      return reply(res, 200, Buffer.from(JSON.stringify({ urls: lanUrls(), viewers: n })), 'application/json');
    }
    return reply(res, 404, Buffer.from('Not found'), 'text/plain');
  }
  if (req.method === 'POST' && (path === '/state' || path === '/media')) {
    return readBody(req, (body) => {
      if (!isOperator(req)) return reply(res, 403, Buffer.from('Forbidden'), 'text/plain');
      const text = body.length ? body.toString('utf8') : 'null';
      try {
        JSON.parse(text);
      } catch {
        return reply(res, 400, Buffer.alloc(0), 'text/plain');
      }
      if (path === '/state') {
        state = text;
        version++;
      } else {
        media = body.length ? body : Buffer.from('null');
      }
      reply(res, 204, null, 'text/plain');
    });
  }
  reply(res, req.method === 'POST' ? 404 : 405, Buffer.alloc(0), 'text/plain');
});

// Screens keep their connections for as long as the game runs.
server.keepAliveTimeout = 0;
server.headersTimeout = 0;
server.requestTimeout = 0;
server.listen({ port, host: '127.0.0.1', backlog: 4096 }, () => {
  console.log(`relay on http://127.0.0.1:${server.address().port}`);
});
