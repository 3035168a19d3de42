// The front-end as the user's windows run it, but in Debian's chromium against the real app's
// loopback door: routes, the policy with its hashes, the bridge (invoke, events, channels) and the
// guards (token, policy).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { chromium } from 'playwright-core';

const source = process.env.ZONVO_SOURCE_DIR;
const binary = process.env.ZONVO_BINARY_DIR;
const apiOrigin = process.env.ZONVO_API_ORIGIN || 'https://api.zonvo.app';
const shots = join(binary, 'test-artifacts', 'shell-e2e');

let home, app, appExit, door, browser, contexts, outside, outsideHits = 0;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function eventually(check, limit = 15000) {
	const end = Date.now() + limit;
	for (;;) {
		const value = await check();
		if (value) return value;
		if (Date.now() > end) return value;
		await sleep(100);
	}
}

before(async () => {
	mkdirSync(shots, { recursive: true });
	home = mkdtempSync(join(tmpdir(), 'zonvo-e2e-'));
	const runtime = join(home, 'runtime');
	for (const dir of ['runtime', 'cache', 'data/com.zonvo.desktop']) mkdirSync(join(home, dir), { recursive: true });
	chmodSync(runtime, 0o700);
	writeFileSync(join(home, 'data/com.zonvo.desktop/settings.json'), '{"onboarding_complete":true}');
	const env = {
		...process.env,
		HOME: home,
		XDG_RUNTIME_DIR: runtime,
		XDG_DATA_HOME: join(home, 'data'),
		XDG_STATE_HOME: join(home, 'state'),
		XDG_CONFIG_HOME: join(home, 'config'),
		XDG_CACHE_HOME: join(home, 'cache'),
		NO_AT_BRIDGE: '1'
	};
	app = spawn(join(binary, 'src/app/zonvo'), ['--loopback-door'], { env, stdio: ['ignore', 'ignore', 'inherit'] });
	appExit = new Promise((resolve) => app.on('exit', (code, signal) => resolve(signal ? `signal ${signal}` : code)));
	const file = join(runtime, 'com.zonvo.desktop.loopback.json');
	assert.ok(await eventually(() => existsSync(file), 30000), 'the app wrote its door file');
	door = JSON.parse(readFileSync(file, 'utf8'));

	outside = createServer((req, res) => {
		outsideHits += 1;
		res.setHeader('Access-Control-Allow-Origin', '*');
		res.end('reached');
	});
	await new Promise((r) => outside.listen(0, '127.0.0.1', r));

	browser = await chromium.launch({
		executablePath: '/usr/bin/chromium',
		headless: true,
		args: [
			'--no-sandbox',
			'--disable-gpu',
			'--disable-quic',
			'--no-first-run',
			'--disable-background-networking',
			'--disable-component-update',
			'--disable-sync'
		]
	});
	// One browser context per window: the token is an origin-wide cookie.
	contexts = {};
	for (const label of ['main', 'minibar']) contexts[label] = await browser.newContext({ viewport: { width: 920, height: 720 } });
});

after(async () => {
	await browser?.close();
	outside?.close();
	if (app && app.exitCode === null) {
		app.kill('SIGTERM');
		assert.equal(await appExit, 0, 'the app ends with code 0 on SIGTERM');
	}
	// The app's web processes may still be writing their last files as they end.
	if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10 });
});

// A page of the window, signed in with its token through the address.
async function open(label, path) {
	const page = await contexts[label].newPage();
	const violations = [];
	page.on('console', (m) => {
		if (/Content Security Policy|Refused to/i.test(m.text())) violations.push(m.text());
	});
	await page.goto(`${door.url.replace(/\/$/, '')}${path}?zonvo_token=${door.tokens[label]}`);
	return { page, violations };
}

// Runs inside the page: invoke through the door the bridge uses, with the page's own cookie.
const invokeInPage = (page, cmd, args = {}) =>
	page.evaluate(
		async ({ cmd, args }) => {
			const res = await fetch('/__bridge/invoke', {
				method: 'POST',
				headers: { 'Content-Type': 'application/json' },
				body: JSON.stringify({ id: Math.floor(Math.random() * 1e9), cmd, args })
			});
			return res.json();
		},
		{ cmd, args }
	);

// Opens the page's event stream and keeps what arrives in window.__pushed.
const openStream = (page) =>
	page.evaluate(
		() =>
			new Promise((resolve) => {
				window.__pushed = [];
				const es = new EventSource('/__bridge/events');
				es.onmessage = (e) => window.__pushed.push(JSON.parse(e.data));
				es.onopen = () => resolve();
			})
	);
const pushed = (page) => page.evaluate(() => window.__pushed);

function fileHash(bytes) {
	return `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
}

function expectedPolicy() {
	const root = join(source, 'frontend/build');
	const files = [];
	const walk = (dir) => {
		for (const name of readdirSync(dir)) {
			const path = join(dir, name);
			if (statSync(path).isDirectory()) walk(path);
			else files.push('/' + relative(root, path).split('\\').join('/'));
		}
	};
	walk(root);
	files.sort((a, b) => {
		const la = a.toLowerCase(), lb = b.toLowerCase();
		return la < lb ? -1 : la > lb ? 1 : a < b ? -1 : a > b ? 1 : 0;
	});
	const hashes = files.filter((f) => f.endsWith('.js')).map((f) => fileHash(readFileSync(join(root, f))));
	const html = readFileSync(join(root, 'index.html'), 'utf8');
	for (const m of html.matchAll(/<script(?:\s[^>]*)?>([\s\S]*?)<\/script/gi)) {
		if (m[1].length > 0) hashes.push(fileHash(Buffer.from(m[1], 'utf8')));
	}
	const unique = [...new Set(hashes)];
	return (
		`default-src 'self'; base-uri 'none'; frame-ancestors 'none'; object-src 'none'; ` +
		`connect-src 'self' ${apiOrigin}; img-src 'self' data: asset:; font-src 'self'; ` +
		`style-src 'self' 'unsafe-inline'; script-src 'self' ${unique.join(' ')}`
	);
}

test('a request without the window token is refused', async () => {
	const base = door.url.replace(/\/$/, '');
	const wrong = door.tokens.main.replace(/.$/, (c) => (c === 'a' ? 'b' : 'a'));
	assert.equal((await fetch(`${base}/`)).status, 403);
	assert.equal((await fetch(`${base}/__bridge/events`)).status, 403);
	assert.equal((await fetch(`${base}/__bridge/invoke`, { method: 'POST', body: '{"id":1,"cmd":"show_main_window"}' })).status, 403);
	assert.equal((await fetch(`${base}/`, { headers: { Cookie: `zonvo_token=${wrong}` } })).status, 403);
	assert.equal((await fetch(`${base}/?zonvo_token=${wrong}`, { redirect: 'manual' })).status, 403);
	const ok = await fetch(`${base}/?zonvo_token=${door.tokens.main}`, { redirect: 'manual' });
	assert.equal(ok.status, 303);
});

test('pages carry the exact policy with the build hashes', async () => {
	const base = door.url.replace(/\/$/, '');
	const expected = expectedPolicy();
	for (const path of ['/', '/minibar', '/overlay', '/settings']) {
		const res = await fetch(`${base}${path}`, { headers: { 'X-Zonvo-Token': door.tokens.main } });
		assert.equal(res.status, 200, path);
		assert.equal(res.headers.get('content-security-policy'), expected, path);
	}
	const script = await fetch(`${base}/_app/version.json`, { headers: { 'X-Zonvo-Token': door.tokens.main } });
	assert.equal(script.headers.get('content-security-policy'), null);
});

test('each route renders, and an unknown address shows the error page', async () => {
	const { page: main, violations: mainViolations } = await open('main', '/');
	await main.waitForSelector('main, h1');
	assert.notEqual(await main.textContent('h1'), '404');
	await main.screenshot({ path: join(shots, 'main.png') });

	const { page: minibar, violations: minibarViolations } = await open('minibar', '/minibar');
	await minibar.waitForSelector('button');
	await minibar.screenshot({ path: join(shots, 'minibar.png') });

	const { page: overlay, violations: overlayViolations } = await open('main', '/overlay');
	await overlay.waitForLoadState('networkidle');
	assert.equal(await overlay.locator('h1', { hasText: '404' }).count(), 0);

	const { page: missing } = await open('main', '/settings');
	await missing.waitForSelector('h1');
	assert.equal(await missing.textContent('h1'), '404');
	assert.equal(await missing.textContent('p'), 'Not Found');
	await missing.screenshot({ path: join(shots, 'error-page.png') });

	// The boot script and every module ran under the policy without a refusal.
	assert.deepEqual([...mainViolations, ...minibarViolations, ...overlayViolations], []);
	for (const p of [main, minibar, overlay, missing]) await p.close();
});

test('invoke replies with values and with errors', async () => {
	const { page } = await open('minibar', '/minibar');
	const visible = await invokeInPage(page, 'is_main_window_visible');
	assert.equal(visible.ok, true);
	assert.equal(typeof visible.value, 'boolean');
	const missing = await invokeInPage(page, 'no_such_command');
	assert.deepEqual([missing.kind, missing.ok, missing.error], ['reply', false, 'Command no_such_command not found']);
	const refused = await invokeInPage(page, 'plugin:window|maximize');
	assert.equal(refused.ok, false);
	assert.equal(refused.error, 'Command plugin:window|maximize not allowed by ACL');
	const link = await invokeInPage(page, 'open_external_url', { url: 'http://console.groq.com/' });
	assert.deepEqual([link.ok, link.error], [false, 'Only HTTPS URLs are allowed']);
	await page.close();
});

test('events reach every window, the sender included', async () => {
	// The overlay page listens through the front-end's own bridge client.
	const { page: overlay } = await open('main', '/overlay');
	await overlay.waitForLoadState('networkidle');
	const { page: minibar } = await open('minibar', '/minibar');
	await minibar.waitForSelector('button');
	await openStream(minibar);
	const listen = await invokeInPage(minibar, 'plugin:event|listen', {
		event: 'recording-started',
		target: { kind: 'Any' },
		handler: 4242
	});
	assert.equal(listen.ok, true);
	// Give the overlay's listener time to be registered (it listens once mounted).
	await sleep(500);
	const emitted = await invokeInPage(minibar, 'plugin:event|emit', { event: 'recording-started', payload: null });
	assert.equal(emitted.ok, true);

	await overlay.getByText('Recording...').waitFor({ timeout: 10000 });
	const own = await eventually(async () =>
		(await pushed(minibar)).find((m) => m.kind === 'event' && m.handler === 4242)
	);
	assert.deepEqual(own.event, { event: 'recording-started', id: listen.value, payload: null });
	await overlay.screenshot({ path: join(shots, 'overlay-recording.png') });

	await invokeInPage(minibar, 'plugin:event|emit', { event: 'recording-stopped' });
	await overlay.getByText('Recording...').waitFor({ state: 'detached', timeout: 10000 });
	await overlay.close();
	await minibar.close();
});

test('channel messages arrive numbered in order', async () => {
	const { page } = await open('minibar', '/minibar');
	await page.waitForSelector('button');
	await openStream(page);
	const registered = await invokeInPage(page, 'plugin:global-shortcut|register', {
		shortcuts: ['Ctrl+Shift+F9'],
		handler: '__CHANNEL__:31'
	});
	assert.equal(registered.ok, true, JSON.stringify(registered));
	for (let i = 0; i < 3; i += 1) execFileSync('xdotool', ['key', 'ctrl+shift+F9']);
	const messages = await eventually(async () => {
		const got = (await pushed(page)).filter((m) => m.kind === 'channel' && m.id === 31);
		return got.length >= 6 ? got : null;
	});
	assert.ok(messages, 'six channel messages');
	assert.deepEqual(
		messages.map((m) => [m.index, m.message.state, m.message.shortcut]),
		[0, 1, 2, 3, 4, 5].map((i) => [i, i % 2 === 0 ? 'Pressed' : 'Released', 'Ctrl+Shift+F9'])
	);
	await invokeInPage(page, 'plugin:global-shortcut|unregister', { shortcuts: ['Ctrl+Shift+F9'] });
	await page.close();
});

test('an injected inline script and a cross-origin request are blocked', async () => {
	const { page } = await open('main', '/');
	await page.waitForSelector('h1');
	const result = await page.evaluate(async (outsidePort) => {
		const refused = [];
		document.addEventListener('securitypolicyviolation', (e) => refused.push(e.violatedDirective));
		const s = document.createElement('script');
		s.textContent = 'window.__injected = true';
		document.body.appendChild(s);
		let fetched = 'no';
		try {
			await fetch(`http://127.0.0.1:${outsidePort}/`);
			fetched = 'yes';
		} catch {
			fetched = 'blocked';
		}
		await new Promise((r) => setTimeout(r, 200));
		return { injected: window.__injected === true, fetched, refused };
	}, outside.address().port);
	assert.equal(result.injected, false);
	assert.equal(result.fetched, 'blocked');
	assert.ok(result.refused.some((d) => d.startsWith('script-src')), JSON.stringify(result.refused));
	assert.ok(result.refused.some((d) => d.startsWith('connect-src')), JSON.stringify(result.refused));
	assert.equal(outsideHits, 0);
	await page.close();
});
