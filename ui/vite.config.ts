import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { resolve } from 'node:path';

// Three pages, served from memory by the shell under app://localhost/ (relative base).
export default defineConfig({
  base: './',
  plugins: [svelte()],
  build: {
    target: 'safari16',
    modulePreload: { polyfill: false },
    // The pages are served from memory inside the program, never over a network: one large
    // bundle costs nothing to fetch, so the size warning (meant for web sites) is raised.
    chunkSizeWarningLimit: 8192,
    rollupOptions: {
      input: {
        index: resolve(import.meta.dirname, 'index.html'),
        snapbar: resolve(import.meta.dirname, 'snapbar.html'),
        popout: resolve(import.meta.dirname, 'popout.html'),
        // the bare counting worker the search benchmarks compare against
        'bench-count': resolve(import.meta.dirname, 'src/bench/count-worker.ts'),
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
  },
});
