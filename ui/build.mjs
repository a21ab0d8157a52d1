// Bundles the document for the host: the start-up script, the chunks it loads only when asked
// (the spreadsheet writer), one style sheet with the two faces, and the page.
// Usage: node ui/build.mjs --out DIR  (build settings come from the environment, set by CMake).
import * as esbuild from 'esbuild';
import { mkdirSync, copyFileSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const outIdx = args.indexOf('--out');
const out = resolve(outIdx >= 0 ? args[outIdx + 1] : join(here, '..', 'build', 'ui-dist'));

function setting(name) {
  const v = process.env[name];
  if (v === undefined || v === '') {
    console.error(`ui/build.mjs: missing build setting ${name}`);
    process.exit(2);
  }
  return v;
}

const define = {
  'process.env.NODE_ENV': '"production"',
  __VELK_PIN_INICIAL__: JSON.stringify(setting('VELK_PIN_INICIAL')),
  __VELK_APP_ID__: JSON.stringify(setting('VELK_APP_ID')),
  __VELK_WA_URL__: JSON.stringify(process.env.VELK_WA_URL || 'https://wa.me/'),
};

rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

await esbuild.build({
  entryPoints: { app: join(here, 'shell', 'main.jsx') },
  bundle: true,
  minify: true,
  // ES modules, so a dynamic import() becomes a chunk of its own that the start does not load.
  format: 'esm',
  splitting: true,
  chunkNames: 'chunks/[name]-[hash]',
  target: ['es2020'],
  jsx: 'automatic',
  define,
  loader: { '.woff2': 'file', '.woff': 'file' },
  assetNames: 'fonts/[name]',
  outdir: out,
  legalComments: 'none',
  logLevel: 'warning',
});
copyFileSync(join(here, 'index.html'), join(out, 'index.html'));
