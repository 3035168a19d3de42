import adapter from '@sveltejs/adapter-static';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));

// The version is written into the output, so it must not change between two builds of the
// same sources: SOURCE_DATE_EPOCH when the packager sets it, else the time of the last commit
// that touched the front-end.
function sourceVersion() {
	const epoch = process.env.SOURCE_DATE_EPOCH;
	if (epoch && /^\d+$/.test(epoch)) return String(Number(epoch) * 1000);
	try {
		const out = execFileSync('git', ['log', '-1', '--format=%ct', '--', '.'], {
			cwd: here,
			stdio: ['ignore', 'pipe', 'ignore']
		})
			.toString()
			.trim();
		if (/^\d+$/.test(out)) return String(Number(out) * 1000);
	} catch {
		// not a git checkout
	}
	return String(Date.now());
}

// The configuration is read more than once per build, also by child processes; all of them
// must agree, or the page's boot script and its modules name different globals.
function buildVersion() {
	process.env.ZONVO_FRONTEND_VERSION ??= sourceVersion();
	return process.env.ZONVO_FRONTEND_VERSION;
}

/** @type {import('@sveltejs/kit').Config} */
const config = {
	kit: {
		adapter: adapter({
			pages: 'build',
			assets: 'build',
			fallback: 'index.html',
			precompress: false,
			strict: true
		}),
		// Every window loads the same document at whatever route it opens, so asset
		// addresses must not depend on the route.
		paths: { base: '', relative: false },
		version: { name: buildVersion(), pollInterval: 0 },
		router: { type: 'pathname' }
	}
};

export default config;
