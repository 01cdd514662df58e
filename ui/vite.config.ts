import { defineConfig } from 'vite';
import { docsBaseDefine } from './build-settings.ts';

// The shell embeds dist/ and serves it under the same relative paths, so every asset is
// referenced relatively and nothing is inlined as a data address (fonts must come from 'self').
export default defineConfig({
  base: './',
  define: docsBaseDefine(),
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2020',
    sourcemap: false,
  },
  server: { port: 1420, strictPort: true },
});
