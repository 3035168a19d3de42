import { afterEach, describe, expect, it } from 'vitest';
import { click, mountSettings, settle, unmountAll, type Mounted } from '../test-helpers';
import UpdatesPage from './UpdatesPage.svelte';

afterEach(unmountAll);

const OFFER = {
	rid: 7,
	currentVersion: '1.0.45',
	version: '1.0.46',
	date: '2026-01-12T10:00:00Z',
	body: 'Notes',
	rawJson: {}
};

function answers(extra: Record<string, unknown> = {}) {
	return {
		get_app_version: '1.0.45',
		get_privacy_mode: false,
		'plugin:updater|check': null,
		'plugin:updater|download_and_install': null,
		'plugin:resources|close': null,
		...extra
	};
}

const updaterCalls = (m: Mounted) => m.shell.names().filter((n) => n.startsWith('plugin:updater|'));
const status = (m: Mounted) => m.q('[data-status]')?.getAttribute('data-status');
const error = (m: Mounted) => m.q('.error')?.textContent?.trim() ?? null;

describe('updates page', () => {
	it('reads the version and privacy mode, checks, then listens, each step after the last', async () => {
		const m = await mountSettings(UpdatesPage, answers());
		await settle(3);
		expect(
			m.shell.names().filter((n) => n.startsWith('get_') || n.startsWith('plugin:updater') || n.endsWith('|listen'))
		).toEqual(['get_app_version', 'get_privacy_mode', 'plugin:updater|check', 'plugin:event|listen']);
		expect(m.q('h1')?.textContent).toBe('Updates');
		expect(m.text()).toContain('Keep Zonvo up to date');
		expect(m.q('.version')?.textContent).toBe('Version 1.0.45');
		expect(m.q<HTMLImageElement>('.emblem img')?.getAttribute('src')).toBe('/zonvo-idle.png');
		expect(status(m)).toBe('current');
		expect(m.text()).toContain('Up to Date');
		expect(m.text()).toContain("You're running the latest version of Zonvo");
		expect(m.text()).toMatch(/Last checked: \S/);
		// What the page says about checking is what it does: no check at start-up, one per visit.
		expect(m.text()).not.toContain('automatically on launch');
		expect(m.text()).toContain('Zonvo checks for updates each time you open this page');
	});

	it('shows an offered update with its version and installs it after checking again', async () => {
		const m = await mountSettings(UpdatesPage, answers({ 'plugin:updater|check': OFFER }));
		await settle(3);
		expect(status(m)).toBe('available');
		expect(m.text()).toContain('Update Available');
		expect(m.text()).toContain('Version 1.0.46 is ready to install');
		const held = m.shell.hold('plugin:updater|download_and_install');
		await click(m.button('Install Update'));
		await settle(3);
		expect(updaterCalls(m)).toEqual(['plugin:updater|check', 'plugin:updater|check', 'plugin:updater|download_and_install']);
		const install = m.shell.calls.find((c) => c.cmd === 'plugin:updater|download_and_install')!;
		expect(install.args.rid).toBe(7);
		expect(String(install.args.onEvent)).toMatch(/^__CHANNEL__:\d+$/);
		// Until the program ends.
		expect(m.button('Installing...')?.disabled).toBe(true);
		expect(m.button('Check for Updates')?.disabled).toBe(true);
		held[0].resolve(null);
		await settle(2);
		expect(m.button('Installing...')?.disabled).toBe(true);
	});

	it('keeps the version found when the feed no longer offers it at install time', async () => {
		const m = await mountSettings(UpdatesPage, answers({ 'plugin:updater|check': OFFER }));
		await settle(3);
		m.shell.answer('plugin:updater|check', null);
		await click(m.button('Install Update'));
		await settle(2);
		expect(m.button('Install Update')?.disabled).toBe(false);
		expect(m.text()).toContain('Version 1.0.46 is ready to install');
		expect(m.shell.count('plugin:updater|download_and_install')).toBe(0);
		expect(error(m)).toBeNull();
	});

	it('reports a failed check and a failed installation, and clears the message on the next try', async () => {
		const m = await mountSettings(
			UpdatesPage,
			answers({ 'plugin:updater|check': () => Promise.reject('Failed to reach the update feed: timed out') })
		);
		await settle(3);
		expect(error(m)).toBe('Failed to check for updates');
		// A check that failed found out nothing: no claim of being up to date.
		expect(status(m)).toBe('unknown');
		expect(m.text()).not.toContain('Up to Date');
		expect(m.text()).not.toContain('Last checked');

		m.shell.answer('plugin:updater|check', OFFER);
		const held = m.shell.hold('plugin:updater|check');
		await click(m.button('Check for Updates'));
		expect(m.button('Checking...')?.disabled).toBe(true);
		expect(error(m)).toBeNull();
		held[0].resolve(OFFER);
		await settle(2);
		expect(status(m)).toBe('available');

		m.shell.answer('plugin:updater|check', OFFER);
		m.shell.answer('plugin:updater|download_and_install', () => Promise.reject('Signature verification failed'));
		await click(m.button('Install Update'));
		await settle(3);
		expect(error(m)).toBe('Failed to install update');
		expect(m.button('Install Update')?.disabled).toBe(false);
	});

	it.each([
		'No update feed is configured in this build',
		'No update signing key is configured in this build'
	])('says plainly that a build without a feed has no updates: %s', async (refusal) => {
		let refuse: (error: unknown) => void = () => {};
		const m = await mountSettings(
			UpdatesPage,
			answers({ 'plugin:updater|check': () => new Promise((_, reject) => (refuse = reject)) })
		);
		await settle(3);
		// While the first check runs, nothing is claimed either.
		expect(status(m)).toBe('unknown');
		expect(m.text()).toContain('Checking for updates...');
		expect(m.text()).not.toContain('Up to Date');
		refuse(refusal);
		await settle(3);
		expect(status(m)).toBe('not-built-in');
		expect(m.text()).toContain('Updates are not available in this build');
		expect(m.text()).not.toContain('Up to Date');
		expect(m.text()).not.toContain("You're running the latest version");
		expect(error(m)).toBeNull();
		expect(m.button('Check for Updates')).toBeUndefined();
		expect(m.text()).not.toContain('Zonvo checks for updates');
	});

	it('says a build without a feed has no updates in privacy mode too', async () => {
		const m = await mountSettings(
			UpdatesPage,
			answers({
				get_privacy_mode: true,
				'plugin:updater|check': () => Promise.reject('No update feed is configured in this build')
			})
		);
		await settle(3);
		expect(status(m)).toBe('not-built-in');
		expect(m.text()).toContain('Updates are not available in this build');
		expect(m.text()).not.toContain('paused while Privacy Mode');
		expect(m.button('Check for Updates')).toBeUndefined();
		expect(m.text()).not.toContain('Zonvo checks for updates');
		expect(error(m)).toBeNull();
	});

	it('keeps the last status after a failed check', async () => {
		const m = await mountSettings(UpdatesPage, answers({ 'plugin:updater|check': OFFER }));
		await settle(3);
		const checkedLine = m.q('.last-checked')?.textContent;
		m.shell.answer('plugin:updater|check', () => Promise.reject('offline'));
		await click(m.button('Check for Updates'));
		await settle(2);
		expect(status(m)).toBe('available');
		expect(m.q('.last-checked')?.textContent).toBe(checkedLine);
		expect(error(m)).toBe('Failed to check for updates');
	});

	it('in privacy mode, only hears from the back end that checks are paused', async () => {
		const m = await mountSettings(
			UpdatesPage,
			answers({
				get_privacy_mode: true,
				'plugin:updater|check': () => Promise.reject('Update checks are paused while Privacy Mode is on')
			})
		);
		await settle(3);
		expect(updaterCalls(m)).toEqual(['plugin:updater|check']);
		expect(status(m)).toBe('unknown');
		expect(m.text()).toContain('Update checks are paused while Privacy Mode is on.');
		expect(m.text()).not.toContain('Up to Date');
		expect(m.q('.badge-privacy')?.textContent).toBe('Privacy Mode');
		expect(m.button('Check for Updates')?.disabled).toBe(true);
		expect(m.q('.check-row')?.classList.contains('dimmed')).toBe(true);
		expect(m.text()).not.toContain('Last checked');
		expect(error(m)).toBeNull();
	});

	it('follows privacy mode while shown without checking on its own', async () => {
		const m = await mountSettings(UpdatesPage, answers({ 'plugin:updater|check': OFFER }));
		await settle(3);
		m.shell.fire('settings-changed', { privacyMode: true });
		await settle();
		expect(m.button('Check for Updates')?.disabled).toBe(true);
		expect(m.q('.badge-privacy')).not.toBeNull();
		// The install button stays, and refuses with a message.
		await click(m.button('Install Update'));
		expect(error(m)).toBe('Updates disabled in Privacy Mode (no network access)');
		m.shell.fire('settings-changed', { privacyMode: false });
		m.shell.fire('settings-changed', { soundEnabled: true });
		await settle();
		expect(m.button('Check for Updates')?.disabled).toBe(false);
		expect(m.shell.count('plugin:updater|check')).toBe(1);
	});

	it('falls back to version 1.0.0 and privacy off when the reads fail, then checks', async () => {
		const fail = () => Promise.reject('poisoned');
		const m = await mountSettings(UpdatesPage, answers({ get_app_version: fail, get_privacy_mode: fail }));
		await settle(3);
		expect(m.q('.version')?.textContent).toBe('Version 1.0.0');
		expect(m.shell.count('plugin:updater|check')).toBe(1);
	});

	it('releases the handles it was given and stops listening when left', async () => {
		const m = await mountSettings(UpdatesPage, answers({ 'plugin:updater|check': OFFER }));
		await settle(3);
		expect(m.shell.calls.filter((c) => c.cmd === 'plugin:resources|close').map((c) => c.args.rid)).toEqual([7]);
		expect(m.shell.listening('settings-changed')).toBe(true);
		m.close();
		await settle();
		expect(m.shell.listening('settings-changed')).toBe(false);
	});
});
