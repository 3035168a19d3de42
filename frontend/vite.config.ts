import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	plugins: [tailwindcss(), sveltekit()],
	server: { port: 5173, strictPort: true, host: '127.0.0.1' },
	build: {
		reportCompressedSize: false,
		// The SvelteKit compile step always runs past the bundle; its timing notice is noise.
		rolldownOptions: { checks: { bundlerTimings: false } }
	},
	test: {
		environment: 'happy-dom',
		include: ['src/**/*.test.ts'],
		restoreMocks: true
	},
	resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined
});
