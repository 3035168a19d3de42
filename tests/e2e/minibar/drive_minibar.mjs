#!/usr/bin/env node
// Opens the minibar page in the machine's headless chromium, as the minibar window would show it,
// and reports on standard output, one JSON object a line, what the page shows and plays:
//   {"kind":"loaded"}                                        the page is up
//   {"kind":"state","state":..,"label":..,"badge":..,"bubble":..}   whenever the display changes
//   {"kind":"tone","frequency":..,"seconds":..}              a tone the page asked Web Audio for
//   {"kind":"toast","title":..}                              a toast the page raised
// It runs until it is sent SIGTERM or SIGINT.
//   usage: drive_minibar.mjs <page url with token> <screenshot folder>
import { chromium } from 'playwright-core';

const [url, shots] = process.argv.slice(2);
if (!url) {
	console.error('usage: drive_minibar.mjs <url> [screenshot folder]');
	process.exit(2);
}

const say = (record) => process.stdout.write(`${JSON.stringify(record)}\n`);

// Runs in the page before its own code: reports tones and what the minibar shows.
function watchPage() {
	const report = (record) => window.__zonvoReport(record);
	const Original = window.AudioContext;
	window.AudioContext = class extends Original {
		createOscillator() {
			const oscillator = super.createOscillator();
			const setValue = oscillator.frequency.setValueAtTime.bind(oscillator.frequency);
			oscillator.frequency.setValueAtTime = (value, time) => {
				oscillator.__frequency = value;
				oscillator.__start = time;
				return setValue(value, time);
			};
			const stop = oscillator.stop.bind(oscillator);
			oscillator.stop = (when) => {
				report({ kind: 'tone', frequency: oscillator.__frequency, seconds: when - oscillator.__start });
				return stop(when);
			};
			return oscillator;
		}
	};
	let last = '';
	let lastToasts = 0;
	const look = () => {
		const button = document.querySelector('button.record-button');
		if (button) {
			const state = [...button.classList].find((c) => c.startsWith('state-'))?.slice(6) ?? null;
			const text = (selector) => document.querySelector(selector)?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
			const record = {
				kind: 'state',
				state,
				label: button.getAttribute('aria-label'),
				badge: text('[data-testid="badge"]'),
				bubble: text('[role="alert"]')
			};
			const key = JSON.stringify(record);
			if (key !== last) {
				last = key;
				report(record);
			}
		}
		const toasts = [...document.querySelectorAll('.toast-title')];
		for (const toast of toasts.slice(lastToasts)) report({ kind: 'toast', title: toast.textContent });
		lastToasts = toasts.length;
	};
	new MutationObserver(look).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
}

const browser = await chromium.launch({
	executablePath: '/usr/bin/chromium',
	args: [
		'--headless',
		'--no-sandbox',
		'--disable-gpu',
		'--disable-quic',
		'--no-first-run',
		'--disable-background-networking',
		'--disable-component-update',
		'--disable-sync',
		// The minibar plays its tones without any user gesture, as the app's web view allows.
		'--autoplay-policy=no-user-gesture-required'
	],
	handleSIGTERM: false,
	handleSIGINT: false
});
const page = await browser.newPage({ viewport: { width: 220, height: 90 } });
let shot = 0;
await page.exposeFunction('__zonvoReport', async (record) => {
	say(record);
	if (shots && record.kind === 'state') {
		shot += 1;
		await page
			.screenshot({ path: `${shots}/minibar-${String(shot).padStart(2, '0')}-${record.state}.png`, omitBackground: true })
			.catch(() => {});
	}
});
page.on('pageerror', (error) => say({ kind: 'page-error', message: String(error) }));
await page.addInitScript(watchPage);
await page.goto(url);
say({ kind: 'loaded' });

const quit = async () => {
	await browser.close().catch(() => {});
	process.exit(0);
};
process.on('SIGTERM', quit);
process.on('SIGINT', quit);
