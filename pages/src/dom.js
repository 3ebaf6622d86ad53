// Small DOM helpers shared by the pages. Only what the older browsers of
// smart TVs have: no replaceChildren, no optional chaining at run time.

export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = text;
  return e;
}

// A name or text of the host's set inside a sentence of the page's, so that
// a direction control in it cannot reorder the words around it.
export function isolate(text) {
  return '\u2068' + text + '\u2069';
}

export function fill(node, kids) {
  while (node.firstChild) node.removeChild(node.firstChild);
  for (const k of kids) node.appendChild(k);
}

// Touching the element only when it changes: a redraw or a tick that
// changes nothing costs the page no style recalculation.
export function show(node, yes) {
  if (node.hidden !== !yes) node.hidden = !yes;
}

export function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

// An <img> or a <canvas> showing url, or nothing when url is null. A
// canvas holds the one bitmap decoded from the URL's bytes, so that the
// pictures it showed before are let go: an <img> leaves each picture it
// decoded in the browser's caches, and a night of pictures piles up. The
// canvas keeps url as its src and fires 'load' or 'error' as an <img> does,
// for the URL it still shows.
export function setImage(img, url) {
  if (url) {
    if (img.getAttribute('src') === url) return;
    img.setAttribute('src', url);
  } else if (img.hasAttribute('src')) {
    img.removeAttribute('src');
  } else return;
  if (img.tagName === 'CANVAS') paint(img, url);
}

function paint(c, url) {
  const bitmap = typeof createImageBitmap === 'function';
  const ctx = (bitmap && c.getContext('bitmaprenderer')) || c.getContext('2d');
  if (!url) {
    if (ctx.transferFromImageBitmap) ctx.transferFromImageBitmap(null);
    c.width = c.height = 0;
    return;
  }
  const current = () => c.getAttribute('src') === url;
  const fire = (type) => {
    const e = document.createEvent('Event');
    e.initEvent(type, false, false);
    c.dispatchEvent(e);
  };
  decoded(url, bitmap).then(
    (p) => {
      if (current()) {
        c.width = p.width;
        c.height = p.height;
        if (ctx.transferFromImageBitmap) ctx.transferFromImageBitmap(p);
        else ctx.drawImage(p, 0, 0);
      }
      if (p.close) p.close();
      if (current()) fire('load');
    },
    () => current() && fire('error'),
  );
}

// An ImageBitmap, or a loaded <img> where the browser has none.
function decoded(url, bitmap) {
  if (bitmap)
    return fetch(url)
      .then((r) => r.blob())
      .then((b) => createImageBitmap(b));
  return new Promise((resolve, reject) => {
    const i = new Image();
    i.onload = () => (i.naturalWidth > 0 ? resolve(i) : reject(new Error('no picture')));
    i.onerror = reject;
    i.src = url;
  });
}

export const $ = (id) => document.getElementById(id);

// An element from properties and children, for the operator page's many
// controls: "class", "on…" listeners, DOM properties, else attributes;
// string children become text.
export function h(tag, props, ...kids) {
  const e = document.createElement(tag);
  for (const k in props || {}) {
    const v = props[k];
    if (k === 'class') e.className = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else if (k in e) e[k] = v;
    else e.setAttribute(k, v);
  }
  for (const kid of kids) if (kid != null) e.appendChild(typeof kid === 'string' ? document.createTextNode(kid) : kid);
  return e;
}
