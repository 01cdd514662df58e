import { defineConfig } from 'vitest/config';
import { docsBaseDefine } from './build-settings.ts';

export default defineConfig({
  define: docsBaseDefine({ PELLIX_DOCS_URL: 'https://docs.example.test' }),
  test: {
    environment: 'happy-dom',
    include: ['test/**/*.test.ts', 'test/**/*.test.tsx'],
    restoreMocks: true,
  },
});
