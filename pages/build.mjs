// Bundles each page's script and style and writes self-contained HTML files.
//   node build.mjs OUTDIR
import { build } from 'esbuild';
import { copyFile, mkdir, readFile, writeFile, rename } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2];
if (!out) {
  console.error('usage: node build.mjs OUTDIR');
  process.exit(2);
}

// Old smart-TV browsers are the oldest ones that open the screen page.
const target = ['es2017'];

// The icon inside the pages, for their images (src/icon.js and every
// <img src="/icon.png">): the server sends each file with no-store, so an
// image of the file is one more request on each load. The tab's icon, the
// manifest's and the home screen's still name the file.
const iconUrl = 'data:image/png;base64,' + (await readFile(join(here, 'icon.png'))).toString('base64');
const inlineIcon = {
  name: 'icon',
  setup(b) {
    b.onLoad({ filter: /[\\/]src[\\/]icon\.js$/ }, () => ({
      contents: 'export const ICON = ' + JSON.stringify(iconUrl) + ';',
      loader: 'js',
    }));
  },
};

async function script(entry) {
  const r = await build({
    entryPoints: [join(here, 'src', entry)],
    bundle: true,
    format: 'iife',
    minify: true,
    target,
    write: false,
    legalComments: 'inline',
    charset: 'utf8',
    logLevel: 'warning',
    loader: { '.csv': 'text' },
    plugins: [inlineIcon],
  });
  return r.outputFiles[0].text;
}

// Styles are bundled too, so that a page's style can @import a shared one.
async function style(file) {
  const r = await build({
    entryPoints: [join(here, 'src', file)],
    bundle: true,
    minify: true,
    target,
    write: false,
    charset: 'utf8',
    logLevel: 'warning',
  });
  return r.outputFiles[0].text;
}

// Text placed inside <script> or <style> must not be able to close it early.
function inlineSafe(text, tag) {
  const closing = new RegExp('</' + tag, 'i');
  if (closing.test(text)) text = text.replace(new RegExp('</(' + tag + ')', 'gi'), '<\\/$1');
  if (closing.test(text)) throw new Error('cannot inline: text closes <' + tag + '>');
  return text;
}

async function page(name) {
  const [html, js, css] = await Promise.all([
    readFile(join(here, 'src', name + '.html'), 'utf8'),
    script(name + '.js'),
    style(name + '.css'),
  ]);
  const parts = html
    .replace(/(<img\b[^>]*?\ssrc=)"\/icon\.png"/g, '$1"' + iconUrl + '"')
    .split(/<!--\s*inline:(style|script)\s*-->/);
  if (parts.length !== 5) throw new Error(name + '.html needs one inline:style and one inline:script marker');
  let text = '';
  for (let i = 0; i < parts.length; i++) {
    if (i % 2 === 0) text += parts[i];
    else if (parts[i] === 'style') text += '<style>' + inlineSafe(css, 'style') + '</style>';
    else text += '<script>' + inlineSafe(js, 'script') + '</script>';
  }
  return text;
}

// Write beside the target, then rename, so that a running server never hands
// out half a file.
async function put(file, data) {
  const tmp = file + '.tmp';
  await writeFile(tmp, data);
  await rename(tmp, file);
}

await mkdir(out, { recursive: true });
const [operator, screen] = await Promise.all([page('kalvori'), page('screen')]);
await put(join(out, 'kalvori.html'), operator);
await put(join(out, 'screen.html'), screen);
await copyFile(join(here, 'icon.png'), join(out, 'icon.png.tmp'));
await rename(join(out, 'icon.png.tmp'), join(out, 'icon.png'));
console.log(`pages: wrote kalvori.html (${operator.length} B), screen.html (${screen.length} B), icon.png to ${out}`);
