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
    rollupOptions: {
      input: {
        index: resolve(__dirname, 'index.html'),
        snapbar: resolve(__dirname, 'snapbar.html'),
        popout: resolve(__dirname, 'popout.html'),
        // the bare counting worker the search benchmarks compare against
        'bench-count': resolve(__dirname, 'src/bench/count-worker.ts'),
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
  },
});
