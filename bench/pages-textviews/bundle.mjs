// Bundles entry.ts (scanners and the tree panel) into one script for the page: node bundle.mjs OUT_FILE
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.resolve(here, '../../ui');
const require = createRequire(path.join(ui, 'package.json'));
const { build } = await import(pathToFileURL(require.resolve('vite')).href);
const { svelte } = await import(pathToFileURL(require.resolve('@sveltejs/vite-plugin-svelte')).href);
const out = path.resolve(process.argv[2]);

await build({
  root: ui,
  configFile: false,
  logLevel: 'warn',
  publicDir: false,
  plugins: [svelte({ configFile: false, compilerOptions: { css: 'injected' } })],
  resolve: { dedupe: ['svelte'] },
  build: {
    outDir: path.dirname(out),
    emptyOutDir: false,
    target: 'safari16',
    minify: true,
    lib: { entry: path.join(here, 'entry.ts'), name: 'KLBench', formats: ['iife'], fileName: () => path.basename(out) },
  },
});
