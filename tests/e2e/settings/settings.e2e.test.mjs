// The settings window as a new user meets it, in Debian's chromium against the real app's loopback
// door, with the minibar page open beside it: onboarding, every section, a Groq key stored through
// the transcription page, a recording mode and a hotkey that the minibar follows at once. The app
// is the test build (a shortcut grabber that takes everything, and a command that stands in for
// the keyboard); it records from a PulseAudio server of the suite's own. Every page is kept as a
// picture in <build>/test-artifacts/settings-e2e.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const binary = process.env.ZONVO_BINARY_DIR;
const appPath = process.env.ZONVO_E2E_APP;
const shots = join(binary, 'test-artifacts', 'settings-e2e');
const GROQ_KEY = 'gsk_e2eSettingsKeyForNoService0123456789';

let home, env, pulse, app, appExit, door, browser, main, minibar;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function eventually(check, limit = 15000) {
	const end = Date.now() + limit;
	for (;;) {
		const value = await check();
		if (value || Date.now() > end) return value;
		await sleep(100);
	}
}

// A command as a window of that label calls it, through the door.
async function invoke(label, cmd, args = {}) {
	const res = await fetch(`${door.url.replace(/\/$/, '')}/__bridge/invoke`, {
		method: 'POST',
		headers: { 'Content-Type': 'application/json', 'X-Zonvo-Token': door.tokens[label] },
		body: JSON.stringify({ id: Math.floor(Math.random() * 1e9), cmd, args })
	});
	const reply = await res.json();
	if (!reply.ok) throw new Error(`${cmd}: ${reply.error}`);
	return reply.value;
}

const pactl = (...args) => execFileSync('pactl', args, { env, encoding: 'utf8' });

before(async () => {
	mkdirSync(shots, { recursive: true });
	home = mkdtempSync(join(tmpdir(), 'zonvo-settings-e2e-'));
	const runtime = join(home, 'runtime');
	for (const dir of ['runtime', 'cache', 'config', 'state', 'data']) mkdirSync(join(home, dir), { recursive: true });
	chmodSync(runtime, 0o700);
	env = {
		...process.env,
		HOME: home,
		XDG_RUNTIME_DIR: runtime,
		XDG_DATA_HOME: join(home, 'data'),
		XDG_STATE_HOME: join(home, 'state'),
		XDG_CONFIG_HOME: join(home, 'config'),
		XDG_CACHE_HOME: join(home, 'cache'),
		NO_AT_BRIDGE: '1',
		// No test reaches the internet: the cloud services answer nowhere on loopback.
		ZONVO_GROQ_BASE_URL: 'https://127.0.0.1:9',
		ZONVO_DEEPGRAM_BASE_URL: 'https://127.0.0.1:9',
		ZONVO_MODEL_BASE_URL: 'https://127.0.0.1:9',
		PULSE_SERVER: ''
	};
	delete env.PULSE_SERVER;
	delete env.ZONVO_SERVICE_BASE_URL;

	pulse = spawn(
		'pulseaudio',
		['-n', '--daemonize=no', '--exit-idle-time=-1', '--realtime=no', '--high-priority=no', '--use-pid-file=no',
			'-L', 'module-native-protocol-unix', '-L', 'module-null-sink sink_name=speakers'],
		{ env, stdio: 'ignore' }
	);
	assert.ok(
		await eventually(() => {
			try {
				pactl('info');
				return true;
			} catch {
				return false;
			}
		}),
		'pulseaudio came up'
	);
	pactl('load-module', 'module-pipe-source', 'source_name=mic', `file=${join(runtime, 'mic.fifo')}`, 'format=s16le',
		'rate=16000', 'channels=1', "source_properties='device.description=\"Test Microphone\"'");
	pactl('set-default-source', 'mic');

	// A fresh profile: no settings file at all.
	app = spawn(appPath, [], { env, stdio: ['ignore', 'ignore', 'inherit'] });
	appExit = new Promise((resolve) => app.on('exit', (code, signal) => resolve(signal ? `signal ${signal}` : code)));
	const file = join(runtime, 'com.zonvo.desktop.loopback.json');
	assert.ok(await eventually(() => existsSync(file), 30000), 'the app wrote its door file');
	door = JSON.parse(readFileSync(file, 'utf8'));

	browser = await chromium.launch({
		executablePath: '/usr/bin/chromium',
		headless: true,
		args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
			'--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required']
	});
	const base = door.url.replace(/\/$/, '');
	minibar = await (await browser.newContext({ viewport: { width: 220, height: 90 } })).newPage();
	await minibar.goto(`${base}/minibar?zonvo_token=${door.tokens.minibar}`);
	await minibar.waitForSelector('button.record-button');
	assert.ok(await eventually(() => invoke('main', 'plugin:global-shortcut|is_registered', { shortcut: 'CommandOrControl+`' })));
	const mainContext = await browser.newContext({ viewport: { width: 920, height: 720 } });
	// Every state the "Advanced Options" toggle is drawn in, in order, as the page changes.
	await mainContext.addInitScript(() => {
		window.__advancedStates = [];
		new MutationObserver(() => {
			const shown = document.querySelector('.advanced-toggle')?.getAttribute('aria-expanded') ?? null;
			const states = window.__advancedStates;
			if (shown !== null && states[states.length - 1] !== shown) states.push(shown);
		}).observe(document, { subtree: true, childList: true, attributes: true });
	});
	main = await mainContext.newPage();
	await main.goto(`${base}/?zonvo_token=${door.tokens.main}`);
});

after(async () => {
	await browser?.close();
	if (app && app.exitCode === null) {
		app.kill('SIGTERM');
		await appExit;
	}
	if (pulse && pulse.exitCode === null) pulse.kill('SIGTERM');
	// The app's web processes may still be writing their last files as they end.
	if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10 });
});

// The section scrolls inside the window; the picture shows all of it.
async function shot(name) {
	const height = await main.evaluate(() => Math.max(720, document.querySelector('.content')?.scrollHeight ?? 0));
	await main.setViewportSize({ width: 920, height });
	await sleep(150);
	await main.screenshot({ path: join(shots, `${name}.png`) });
	await main.setViewportSize({ width: 920, height: 720 });
}
const heading = () => main.textContent('.section h1');
const minibarState = () =>
	minibar.evaluate(() => [...document.querySelector('button.record-button').classList].find((c) => c.startsWith('state-')));
const hotkeyEvent = (state, shortcut = 'CommandOrControl+`') => invoke('main', 'test_shortcut_event', { shortcut, state });

async function section(id) {
	await main.click(`nav .item[data-section="${id}"]`);
	await main.waitForSelector(`.section[data-section="${id}"]`);
}

const visible = (text) => main.getByText(text, { exact: false }).first().waitFor({ state: 'visible', timeout: 15000 });
const toast = (text) => main.locator('.toast', { hasText: text }).first().waitFor({ state: 'visible', timeout: 15000 });

test('a fresh profile with no way to transcribe is led from the onboarding to the Transcription section', async () => {
	await main.waitForSelector('text=Welcome to Zonvo');
	await shot('onboarding-welcome');
	await main.click('text=Get Started');
	await main.waitForSelector('text=One more step');
	await visible('Next, choose a transcription engine: this version has no built-in cloud service.');
	await shot('onboarding-ready');
	await main.evaluate(() => (window.__advancedStates = []));
	await main.click('text=Start Using Zonvo');
	await main.waitForSelector('nav .item.active');
	assert.equal((await main.textContent('nav .item.active')).trim(), 'Transcription');
	await visible('In use: None');
	await visible('Zonvo Cloud is not available in this version of Zonvo');
	assert.equal(await invoke('main', 'get_onboarding_complete'), true);
	assert.equal(await invoke('main', 'get_transcription_mode'), 'CloudGroq');
	// The ways to set an engine up were open from the first picture on, never closed first.
	assert.deepEqual(await main.evaluate(() => window.__advancedStates), ['true']);
});

test('every section is reachable from the sidebar', async () => {
	const items = await main.$$eval('nav .item', (els) => els.map((e) => [e.dataset.section, e.textContent.trim()]));
	assert.equal(items.length, 10);
	for (const [id, label] of items) {
		await section(id);
		assert.equal((await main.textContent('nav .item.active')).trim(), label);
		assert.ok((await heading()).length > 0);
		await sleep(250);
		await shot(`section-${id}`);
	}
});

test('without the service endpoint, Zonvo Cloud is not offered and a Groq key saved selects Groq', async () => {
	assert.equal(await invoke('main', 'has_api_key'), false, 'a build without the service endpoint needs a key');
	await section('transcription');
	await main.waitForSelector('[data-testid="cloud-unavailable"]');
	assert.equal(await main.locator('text=Switch to Zonvo Cloud').count(), 0);
	const groq = main.locator('[data-provider="groq"]');
	await groq.locator('input').fill('sk-not-a-groq-key-at-all');
	await groq.locator('button', { hasText: 'Save' }).click();
	await groq.getByText("Groq API key should start with 'gsk_'").waitFor();
	assert.equal(await invoke('main', 'has_own_groq_api_key'), false);
	assert.equal(await groq.locator('input').inputValue(), 'sk-not-a-groq-key-at-all');
	await groq.locator('input').fill('gsk_short');
	await groq.locator('button', { hasText: 'Save' }).click();
	await groq.getByText('Groq API key appears too short').waitFor();
	await shot('transcription-key-refused');

	await groq.locator('input').fill(GROQ_KEY);
	await groq.locator('button', { hasText: 'Save' }).click();
	await groq.locator('button', { hasText: 'Update' }).waitFor();
	assert.equal(await invoke('main', 'has_own_groq_api_key'), true);
	assert.equal(await invoke('main', 'has_api_key'), true);
	assert.equal(await invoke('main', 'get_transcription_mode'), 'CloudGroq');
	assert.equal(await groq.locator('.badge').textContent(), 'Active');
	await visible('In use: Groq with your API key');
	assert.equal(await groq.locator('[role="alert"]').count(), 0);
	await shot('transcription-groq-saved');

	// A saved key can be taken back; the page then says nothing can transcribe.
	await groq.locator('button', { hasText: 'Remove Key' }).click();
	await visible('In use: None');
	assert.equal(await invoke('main', 'has_own_groq_api_key'), false);
	assert.equal(await invoke('main', 'has_api_key'), false);
	await groq.locator('input').fill(GROQ_KEY);
	await groq.locator('button', { hasText: 'Save' }).click();
	await visible('In use: Groq with your API key');
});

test('switching the recording mode to Toggle changes how the minibar reads the hotkey at once', async () => {
	// Push to talk first: a release ends the recording.
	await hotkeyEvent('Pressed');
	assert.ok(await eventually(async () => (await minibarState()) === 'state-recording'), 'recording on press');
	await hotkeyEvent('Released');
	assert.ok(await eventually(async () => (await minibarState()) === 'state-idle', 20000), 'idle after release');

	await section('recording');
	await main.click('[role="radio"]:has-text("Toggle")');
	await main.waitForSelector('[role="radio"][aria-checked="true"]:has-text("Toggle")');
	assert.equal(await invoke('main', 'get_recording_mode'), 'Toggle');
	await shot('recording-toggle');

	await hotkeyEvent('Pressed');
	await hotkeyEvent('Released');
	await sleep(800);
	assert.equal(await minibarState(), 'state-recording', 'a toggle recording goes on after the key is let go');
	await hotkeyEvent('Pressed');
	await hotkeyEvent('Released');
	assert.ok(await eventually(async () => (await minibarState()) === 'state-idle', 20000), 'the second press stops it');
});

test('a captured hotkey is registered by the minibar; one held elsewhere keeps the previous', async () => {
	await section('hotkey');
	await main.click('text=Change Hotkey');
	await main.waitForSelector('text=Press your new hotkey...');
	await main.keyboard.press('Control+Alt+KeyJ');
	await main.waitForSelector('kbd:has-text("J")');
	assert.deepEqual(await main.$$eval('kbd', (els) => els.map((e) => e.textContent)), ['Ctrl', 'Alt', 'J']);
	assert.equal(await invoke('main', 'get_hotkey'), 'Control+Alt+J');
	assert.equal(await invoke('main', 'plugin:global-shortcut|is_registered', { shortcut: 'Control+Alt+J' }), true);
	assert.equal(await invoke('main', 'plugin:global-shortcut|is_registered', { shortcut: 'CommandOrControl+`' }), false);

	// Another program holds Ctrl+Alt+K.
	await invoke('main', 'plugin:global-shortcut|register', { shortcuts: ['Control+Alt+K'], handler: '__CHANNEL__:424242' });
	await main.click('text=Change Hotkey');
	await main.keyboard.press('Control+Alt+KeyK');
	await main.waitForSelector('[role="alert"]');
	assert.match(await main.textContent('[role="alert"]'), /already in use/);
	assert.deepEqual(await main.$$eval('kbd', (els) => els.map((e) => e.textContent)), ['Ctrl', 'Alt', 'J']);
	assert.equal(await invoke('main', 'plugin:global-shortcut|is_registered', { shortcut: 'Control+Alt+J' }), true);
	await shot('hotkey-refused');

	// The minibar answers its new hotkey.
	await hotkeyEvent('Pressed', 'Control+Alt+J');
	assert.ok(await eventually(async () => (await minibarState()) === 'state-recording'));
	await hotkeyEvent('Released', 'Control+Alt+J');
	await hotkeyEvent('Pressed', 'Control+Alt+J');
	await hotkeyEvent('Released', 'Control+Alt+J');
	assert.ok(await eventually(async () => (await minibarState()) === 'state-idle', 20000));
});

test('the minibar’s toasts and bubbles stay inside its window and off its button', async () => {
	const long = 'Recording failed: ' + 'the audio server refused the stream with a very long reason '.repeat(4);
	// A toast and a bubble at once, as a start that fails gives them.
	await minibar.waitForSelector('.toast', { state: 'detached', timeout: 10000 });
	await invoke('main', 'start_recording');
	await hotkeyEvent('Pressed', 'Control+Alt+J');
	await minibar.waitForSelector('.toast-title:has-text("Recording failed")');
	await invoke('main', 'plugin:event|emit', { event: 'recording-error', payload: { type: 'unknown', message: long } });
	await minibar.waitForSelector('[role="alert"]');
	await sleep(400);
	await minibar.screenshot({ path: join(shots, 'minibar-toast-and-bubble.png') });
	const boxes = await minibar.evaluate(() => {
		const box = (el) => {
			const r = el.getBoundingClientRect();
			return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
		};
		return {
			toasts: [...document.querySelectorAll('.toast')].filter((t) => getComputedStyle(t).display !== 'none').map(box),
			bubble: box(document.querySelector('[role="alert"]')),
			button: box(document.querySelector('button.record-button')),
			title: document.querySelector('[role="alert"]').getAttribute('title'),
			hit: (() => {
				const b = document.querySelector('button.record-button').getBoundingClientRect();
				return document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2)?.closest('button.record-button') !== null;
			})()
		};
	});
	await invoke('main', 'stop_recording').catch(() => {});
	await hotkeyEvent('Released', 'Control+Alt+J');
	const inside = (b) => b.left >= 0 && b.top >= 0 && b.right <= 220 && b.bottom <= 90;
	const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
	assert.equal(boxes.toasts.length, 1);
	for (const b of [...boxes.toasts, boxes.bubble]) {
		assert.ok(inside(b), `inside the window: ${JSON.stringify(b)}`);
		assert.ok(apart(b, boxes.button), `off the button: ${JSON.stringify(b)}`);
	}
	assert.ok(apart(boxes.toasts[0], boxes.bubble), 'the toast and the bubble do not cover each other');
	assert.equal(boxes.title, long);
	assert.ok(boxes.hit, 'the button is what a click at its centre reaches');
});

test('each page shows the back end’s refusal where the user acted, duplicates in words for people', async () => {
	const duplicate = async (id, add, fill, text) => {
		await section(id);
		await main.click(`button:has-text("${add}")`);
		await fill();
		await main.click('form button[type="submit"]');
		// The first is stored: the form closes and the row appears.
		await main.waitForSelector('form', { state: 'detached' });
		await main.waitForSelector('li');
		await main.click(`button:has-text("${add}")`);
		await fill();
		await main.click('form button[type="submit"]');
		await visible(text);
		assert.equal(await main.getByText('UNIQUE constraint').count(), 0);
		await shot(`${id}-duplicate`);
	};
	const field = (label) => main.locator('label', { hasText: label }).locator('input, textarea, select');
	await duplicate('dictionary', 'Add Word', () => field('Word').first().fill('Anthropic'), 'This word is already in your dictionary.');
	await duplicate(
		'snippets',
		'Add Snippet',
		async () => {
			await field('Trigger Phrase').fill('my email');
			await field('Output Text').fill('jane@example.com');
		},
		'A snippet with this trigger phrase already exists.'
	);
	await duplicate('commands', 'Add Command', () => field('Trigger Phrase').fill('make it shorter'), 'A command with this phrase already exists.');

	// Offline (the model host answers nowhere): the reason, a way to try again, and the cause in the log.
	await section('transcription');
	await main.click('text=Advanced Options');
	await main.click('button:has-text("Download Model")');
	await visible('Download failed: Zonvo could not reach the download server. Check your internet connection');
	await visible('Failed to start download:');
	await main.locator('button', { hasText: 'Try Again' }).waitFor();
	await shot('transcription-download-failed');
	const logs = join(home, 'state');
	const logged = execFileSync('grep', ['-rh', 'Model download failed', logs], { encoding: 'utf8' });
	assert.match(logged, /Failed to start download: /);

	// A switch the back end refuses: start at login cannot be written where a file blocks its folder.
	await section('backup');
	const autostart = join(home, 'config', 'autostart');
	rmSync(autostart, { recursive: true, force: true });
	writeFileSync(autostart, 'not a folder');
	await main.click('[role="switch"][aria-label="Launch at Login"]');
	await toast('Could not change Launch at Login');
	// The switch shows what is stored, not the refused change.
	assert.equal(await main.getAttribute('[role="switch"][aria-label="Launch at Login"]', 'aria-checked'), 'false');
	await shot('preferences-refused');
	rmSync(autostart, { force: true });
});

test('privacy mode without a local model warns on the Preferences card and on the Transcription page', async () => {
	await section('backup');
	await visible('Privacy Mode transcribes with the local voice model, which is not downloaded yet.');
	await main.click('[role="switch"][aria-label="Privacy Mode"]');
	await visible('No voice model is downloaded: every dictation fails until you download one.');
	await shot('preferences-privacy-no-model');
	await main.click('text=Download the Voice Model');
	await main.waitForSelector('.section[data-section="transcription"]');
	await visible('No voice model is downloaded, so every dictation fails until you download it below.');
	await visible('In use: Local model (Speed), for Privacy Mode');
	await main.locator('button', { hasText: 'Download Model' }).waitFor();
	await shot('transcription-privacy-no-model');
	await section('backup');
	await main.click('[role="switch"][aria-label="Privacy Mode"]');
	assert.ok(await eventually(async () => (await invoke('main', 'get_privacy_mode')) === false), 'privacy mode is off again');
});
