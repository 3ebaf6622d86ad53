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

export function show(node, yes) {
  node.hidden = !yes;
}

export function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

// An <img> showing url, or nothing when url is null.
export function setImage(img, url) {
  if (url) {
    if (img.getAttribute('src') !== url) img.src = url;
  } else if (img.hasAttribute('src')) {
    img.removeAttribute('src');
  }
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
