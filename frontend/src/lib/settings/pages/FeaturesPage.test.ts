import { afterEach, describe, expect, it } from 'vitest';
import { click, mountSettings, settle, unmountAll, type Mounted } from '../test-helpers';
import FeaturesPage from './FeaturesPage.svelte';

afterEach(unmountAll);

const row = (m: Mounted, key: string) => m.q(`[data-feature="${key}"]`)!;
const toggle = (m: Mounted, key: string) => row(m, key).querySelector<HTMLButtonElement>('[role="switch"]')!;
const checked = (m: Mounted) =>
	['llm', 'commands', 'formatting', 'sound'].map((k) => toggle(m, k).getAttribute('aria-checked') === 'true');

describe('features', () => {
	it('reads the four settings and privacy mode in order, then listens', async () => {
		const m = await mountSettings(FeaturesPage, { get_llm_processing: false, get_smart_formatting: false });
		expect(
			m.shell.names().filter((n) => n.startsWith('get_') || n === 'plugin:event|listen')
		).toEqual([
			'get_llm_processing',
			'get_command_mode',
			'get_smart_formatting',
			'get_sound_enabled',
			'get_privacy_mode',
			'plugin:event|listen'
		]);
		expect(m.all('.title').map((t) => t.textContent)).toEqual([
			'AI Text Cleanup',
			'Voice Commands',
			'Smart Formatting',
			'Sound Effects'
		]);
		expect(checked(m)).toEqual([false, true, false, true]);
		expect(toggle(m, 'llm').getAttribute('aria-label')).toBe('Toggle');
	});

	it('shows every feature on and privacy off when every read fails', async () => {
		const fail = () => Promise.reject('poisoned lock: another task failed inside');
		const m = await mountSettings(FeaturesPage, {
			get_llm_processing: fail,
			get_command_mode: fail,
			get_smart_formatting: fail,
			get_sound_enabled: fail,
			get_privacy_mode: fail
		});
		expect(checked(m)).toEqual([true, true, true, true]);
		expect(m.text()).not.toContain('Disabled by Privacy Mode');
	});

	it('stores each flip, and announces the sound setting only', async () => {
		const m = await mountSettings(FeaturesPage);
		for (const key of ['llm', 'commands', 'formatting', 'sound']) await click(toggle(m, key));
		expect(m.shell.calls.filter((c) => c.cmd.startsWith('set_')).map((c) => [c.cmd, c.args.enabled])).toEqual([
			['set_llm_processing', false],
			['set_command_mode', false],
			['set_smart_formatting', false],
			['set_sound_enabled', false]
		]);
		expect(m.shell.emittedOf('settings-changed')).toEqual([{ soundEnabled: false }]);
		await click(toggle(m, 'sound'));
		expect(m.shell.emittedOf('settings-changed')).toEqual([{ soundEnabled: false }, { soundEnabled: true }]);
	});

	it('sends the same value again after a refused write', async () => {
		const m = await mountSettings(FeaturesPage, { set_sound_enabled: () => Promise.reject('disk full') });
		await click(toggle(m, 'sound'));
		// The refusal is shown, and the switch goes back to the stored value.
		expect(toggle(m, 'sound').getAttribute('aria-checked')).toBe('true');
		await click(toggle(m, 'sound'));
		expect(m.shell.calls.filter((c) => c.cmd === 'set_sound_enabled').map((c) => c.args)).toEqual([
			{ enabled: false },
			{ enabled: false }
		]);
		expect(m.shell.emittedOf('settings-changed')).toEqual([]);
		expect(m.toastTexts()).toEqual([
			'Could not turn Sound Effects off: disk full',
			'Could not turn Sound Effects off: disk full'
		]);
	});

	it('dims and locks clean-up and voice commands while privacy mode is on, showing the stored values', async () => {
		const m = await mountSettings(FeaturesPage, { get_privacy_mode: true, get_command_mode: false });
		for (const key of ['llm', 'commands']) {
			expect(row(m, key).classList.contains('dimmed')).toBe(true);
			expect(row(m, key).textContent).toContain('Disabled by Privacy Mode');
			expect(toggle(m, key).disabled).toBe(true);
		}
		expect(checked(m)).toEqual([true, false, true, true]);
		expect(toggle(m, 'formatting').disabled).toBe(false);
		toggle(m, 'llm').dispatchEvent(new MouseEvent('click', { bubbles: true }));
		await settle();
		expect(m.shell.count('set_llm_processing')).toBe(0);

		m.shell.fire('settings-changed', { privacyMode: false });
		await settle();
		expect(toggle(m, 'llm').disabled).toBe(false);
		expect(row(m, 'commands').textContent).toContain('Say "cancel", "undo", "select all" and more');
		expect(m.shell.count('get_llm_processing')).toBe(1);
	});
});
