// Requests from the operator page to its own server, each with a deadline:
// a server that went away must not leave a button waiting for ever.

export async function request(method, url, body, ms) {
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), ms || 10000);
  try {
    const r = await fetch(url, {
      method,
      body,
      cache: 'no-store',
      headers: body != null ? { 'Content-Type': 'application/json' } : undefined,
      signal: ctrl.signal,
    });
    if (!r.ok) throw new Error(method + ' ' + url + ': HTTP ' + r.status);
    return r;
  } finally {
    clearTimeout(timer);
  }
}
