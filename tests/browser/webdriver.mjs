// WebKit for the browser tests: WebKitGTK's MiniBrowser on a private Xvfb
// display, driven over W3C WebDriver (WebKitWebDriver on a loopback port)
// with fetch. Every request and every start has a deadline.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { delimiter, join } from 'node:path';
import { stopProcess } from './helpers.mjs';

export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export function found(name) {
  return (process.env.PATH || '').split(delimiter).some((d) => d && existsSync(join(d, name)));
}

function freePort() {
  return new Promise((done, fail) => {
    const s = createServer();
    s.once('error', fail);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => done(port));
    });
  });
}

// Xvfb picks a free display itself and writes its number to fd 3.
function startXvfb(ms) {
  return new Promise((done, fail) => {
    const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1200x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    let err = '';
    let out = '';
    const timer = setTimeout(() => {
      proc.kill('SIGKILL');
      fail(new Error('Xvfb gave no display within ' + ms + ' ms: ' + err));
    }, ms);
    proc.stderr.on('data', (d) => (err += d));
    proc.stdio[3].on('data', (d) => {
      out += d;
      if (!out.includes('\n')) return;
      clearTimeout(timer);
      done({ proc, display: ':' + out.trim() });
    });
    proc.on('error', (e) => {
      clearTimeout(timer);
      fail(e);
    });
  });
}

async function call(base, method, path, body, ms = 30000) {
  const r = await fetch(base + path, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
    signal: AbortSignal.timeout(ms),
  });
  const j = await r.json().catch(() => ({}));
  if (!r.ok) throw new Error(method + ' ' + path + ': HTTP ' + r.status + ' ' + JSON.stringify(j.value || j));
  return j.value;
}

// Starts the display, the driver and one browser session; t.after ends them.
export async function webkit(t, ms = 20000) {
  const undo = [];
  t.after(async () => {
    for (const f of undo.reverse()) await f().catch(() => {});
  });
  const x = await startXvfb(ms);
  undo.push(() => stopProcess(x.proc));
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', ['--port=' + port], {
    env: { ...process.env, DISPLAY: x.display },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  driver.stderr.on('data', (d) => (log += d));
  undo.push(() => stopProcess(driver));
  const base = 'http://127.0.0.1:' + port;
  const end = Date.now() + ms;
  for (;;) {
    const ready = await call(base, 'GET', '/status', null, 2000).catch(() => null);
    if (ready && ready.ready) break;
    if (Date.now() > end) throw new Error('WebKitWebDriver was not ready within ' + ms + ' ms: ' + log);
    await new Promise((r) => setTimeout(r, 100));
  }
  const session = await call(
    base,
    'POST',
    '/session',
    { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { args: ['--automation'] } } } },
    ms,
  );
  const at = base + '/session/' + session.sessionId;
  undo.push(() => call(at, 'DELETE', '', null, 5000));
  const wd = (method, path, body) => call(at, method, path, body);
  return {
    version: session.capabilities.browserVersion,
    go: (url) => wd('POST', '/url', { url }),
    // The script is a function's body; its arguments are `arguments`.
    run: (script, ...args) => wd('POST', '/execute/sync', { script, args }),
    frame: (element) => wd('POST', '/frame', { id: element }),
    top: () => wd('POST', '/frame', { id: null }),
  };
}
