// Element helpers of the operator page.

export const $ = (id) => document.getElementById(id);

export function el(tag, props, ...kids) {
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

export function fill(node, kids) {
  while (node.firstChild) node.removeChild(node.firstChild);
  for (const k of kids) node.appendChild(k);
}
