// The updates page as a user sees it, in Debian's chromium through the real app's loopback door:
// the app asks a loopback HTTPS feed, trusted through a CA made for the run, that offers 1.0.46.
// This copy of the app runs from the build folder, so installing is refused without writing anything.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:https';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const binary = process.env.ZONVO_BINARY_DIR;
const shots = join(binary, 'test-artifacts', 'updates-e2e');
let home, app, appExit, door, feed, browser;
const requests = [];

// The feed's key for this machine's packages, as the app forms it.
const platformKey = `linux-${{ x64: 'x86_64', arm64: 'aarch64' }[process.arch] ?? process.arch}`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function eventually(check, limit = 20000) {
	const end = Date.now() + limit;
	for (;;) {
		const value = await check();
		if (value || Date.now() > end) return value;
		await sleep(100);
	}
}

// A CA and a certificate for 127.0.0.1 that it signed.
function makeCertificates(dir) {
	const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
	run('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', 'ca.key',
		'-out', 'ca.pem', '-days', '2', '-subj', '/CN=Zonvo Updates Test CA');
	run('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', 'server.key',
		'-out', 'server.csr', '-subj', '/CN=127.0.0.1');
	writeFileSync(join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\n');
	run('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
		'-out', 'server.pem', '-days', '2', '-extfile', 'ext.cnf');
}

before(async () => {
	mkdirSync(shots, { recursive: true });
	home = mkdtempSync(join(tmpdir(), 'zonvo-updates-e2e-'));
	for (const dir of ['runtime', 'cache', 'data/com.zonvo.desktop', 'tls']) mkdirSync(join(home, dir), { recursive: true });
	chmodSync(join(home, 'runtime'), 0o700);
	writeFileSync(join(home, 'data/com.zonvo.desktop/settings.json'), '{"onboarding_complete":true}');
	const tls = join(home, 'tls');
	makeCertificates(tls);

	// A release signed with a key made for this run.
	execFileSync('minisign', ['-G', '-W', '-p', 'release.pub', '-s', 'release.key'], { cwd: tls, stdio: 'ignore' });
	writeFileSync(join(tls, 'package.tar.gz'), 'not opened by this test');
	execFileSync('minisign', ['-S', '-s', 'release.key', '-m', 'package.tar.gz'], { cwd: tls, stdio: 'ignore' });
	const base64 = (file) => readFileSync(join(tls, file)).toString('base64');

	feed = createServer({ key: readFileSync(join(tls, 'server.key')), cert: readFileSync(join(tls, 'server.pem')) }, (req, res) => {
		requests.push(req.url);
		if (req.url !== '/latest.json') {
			res.writeHead(404).end();
			return;
		}
		const port = feed.address().port;
		res.setHeader('Content-Type', 'application/json');
		res.end(JSON.stringify({
			version: '1.0.46',
			notes: 'Test release',
			pub_date: '2026-01-12T10:00:00Z',
			platforms: { [platformKey]: { url: `https://127.0.0.1:${port}/zonvo-1.0.46.tar.gz`, signature: base64('package.tar.gz.minisig') } }
		}));
	});
	await new Promise((r) => feed.listen(0, '127.0.0.1', r));

	const env = { ...process.env };
	delete env.DISPLAY; // no windows: the pages are reached through the door only
	Object.assign(env, {
		HOME: home,
		XDG_RUNTIME_DIR: join(home, 'runtime'),
		XDG_DATA_HOME: join(home, 'data'),
		XDG_STATE_HOME: join(home, 'state'),
		XDG_CONFIG_HOME: join(home, 'config'),
		XDG_CACHE_HOME: join(home, 'cache'),
		ZONVO_UPDATE_FEED_URL: `https://127.0.0.1:${feed.address().port}/latest.json`,
		ZONVO_UPDATE_PUBKEY: base64('release.pub'),
		ZONVO_CA_BUNDLE: join(tls, 'ca.pem')
	});
	app = spawn(join(binary, 'src/app/zonvo'), ['--loopback-door'], { env, stdio: ['ignore', 'ignore', 'inherit'] });
	appExit = new Promise((resolve) => app.on('exit', (code, signal) => resolve(signal ? `signal ${signal}` : code)));
	const file = join(home, 'runtime', 'com.zonvo.desktop.loopback.json');
	assert.ok(await eventually(() => existsSync(file), 30000), 'the app wrote its door file');
	door = JSON.parse(readFileSync(file, 'utf8'));
	browser = await chromium.launch({
		executablePath: '/usr/bin/chromium',
		headless: true,
		args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync']
	});
});

after(async () => {
	await browser?.close();
	feed?.close();
	if (app && app.exitCode === null) {
		app.kill('SIGTERM');
		assert.equal(await appExit, 0, 'the app ends with code 0 on SIGTERM');
	}
	// The app's web processes may still be writing their last files as they end.
	if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10 });
});

test('a check against the feed shows the update offered, and this copy refuses to install it', async () => {
	const context = await browser.newContext({ viewport: { width: 920, height: 720 } });
	const page = await context.newPage();
	await page.goto(`${door.url.replace(/\/$/, '')}/?zonvo_token=${door.tokens.main}`);
	await page.locator('[data-section="updates"]').click();

	const status = page.locator('[data-status="available"]');
	await status.waitFor({ timeout: 30000 });
	assert.match(await status.innerText(), /Update Available/);
	assert.match(await status.innerText(), /Version 1\.0\.46 is ready to install/);
	assert.match(await page.locator('.version').innerText(), /Version 1\.0\.45/);
	assert.match(await page.locator('.last-checked').innerText(), /^Last checked: \S/);
	await page.screenshot({ path: join(shots, 'update-available.png') });
	assert.deepEqual(requests, ['/latest.json'], 'the page asked the feed once');

	await page.getByRole('button', { name: 'Install Update' }).click();
	const error = page.locator('.error');
	await error.waitFor({ timeout: 30000 });
	assert.equal((await error.innerText()).trim(), 'Failed to install update');
	assert.equal(await page.getByRole('button', { name: 'Install Update' }).isEnabled(), true);
	await page.screenshot({ path: join(shots, 'install-refused.png') });
	// The second check asked the feed again; nothing was downloaded and nothing installed.
	assert.deepEqual(requests, ['/latest.json', '/latest.json']);
	assert.equal(existsSync(join(home, 'data', 'zonvo')), false);
	assert.deepEqual(readdirSync(join(home, 'data')), ['com.zonvo.desktop']);
	await context.close();
});

for (const privacy of [false, true]) {
	test(`a build without an update feed says so plainly, claiming no check and showing no failure (privacy mode ${privacy ? 'on' : 'off'})`, async () => {
		// A second copy in a home of its own, with neither a feed nor its key (as every build from source).
		const bare = mkdtempSync(join(tmpdir(), 'zonvo-updates-no-feed-'));
		for (const dir of ['runtime', 'cache', 'data/com.zonvo.desktop']) mkdirSync(join(bare, dir), { recursive: true });
		chmodSync(join(bare, 'runtime'), 0o700);
		writeFileSync(join(bare, 'data/com.zonvo.desktop/settings.json'), JSON.stringify({ onboarding_complete: true, privacy_mode: privacy }));
		const env = { ...process.env };
		delete env.DISPLAY;
		delete env.ZONVO_UPDATE_FEED_URL;
		delete env.ZONVO_UPDATE_PUBKEY;
		Object.assign(env, {
			HOME: bare,
			XDG_RUNTIME_DIR: join(bare, 'runtime'),
			XDG_DATA_HOME: join(bare, 'data'),
			XDG_STATE_HOME: join(bare, 'state'),
			XDG_CONFIG_HOME: join(bare, 'config'),
			XDG_CACHE_HOME: join(bare, 'cache')
		});
		const plain = spawn(join(binary, 'src/app/zonvo'), ['--loopback-door'], { env, stdio: ['ignore', 'ignore', 'inherit'] });
		const plainExit = new Promise((resolve) => plain.on('exit', (code, signal) => resolve(signal ? `signal ${signal}` : code)));
		try {
			const file = join(bare, 'runtime', 'com.zonvo.desktop.loopback.json');
			assert.ok(await eventually(() => existsSync(file), 30000), 'the second copy wrote its door file');
			const plainDoor = JSON.parse(readFileSync(file, 'utf8'));
			const context = await browser.newContext({ viewport: { width: 920, height: 720 } });
			const page = await context.newPage();
			await page.goto(`${plainDoor.url.replace(/\/$/, '')}/?zonvo_token=${plainDoor.tokens.main}`);
			await page.locator('[data-section="updates"]').click();
			await page.getByText('Updates are not available in this build').waitFor({ timeout: 30000 });
			for (const claim of [/Up to Date/, /You're running the latest version/, /Failed to check for updates/, /Check for Updates/, /paused while Privacy Mode/])
				assert.equal(await page.getByText(claim).count(), 0, String(claim));
			await page.screenshot({ path: join(shots, privacy ? 'no-feed-privacy.png' : 'no-feed.png') });
			await context.close();
		} finally {
			plain.kill('SIGTERM');
			await plainExit;
			rmSync(bare, { recursive: true, force: true });
		}
	});
}
