import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { click, mountSettings, settle, type, unmountAll } from '../test-helpers';
import { ownerValue } from '../test-props.svelte';
import ApiKeyInput from './ApiKeyInput.svelte';
import KeyboardVisualization from './KeyboardVisualization.svelte';
import RadioCard from './RadioCard.svelte';
import SectionHeader from './SectionHeader.svelte';
import SegmentedControl from './SegmentedControl.svelte';
import SettingsCard from './SettingsCard.svelte';
import ToggleSwitch from './ToggleSwitch.svelte';

afterEach(() => {
	unmountAll();
	vi.useRealTimers();
});

const mountControl = (component: Parameters<typeof mountSettings>[0], props: Record<string, unknown>) =>
	mountSettings(component, {}, { props, withContext: false });

describe('SettingsCard and SectionHeader', () => {
	it('adds the owner’s classes to the card', async () => {
		const m = await mountControl(SettingsCard, { class: 'info-card extra' });
		expect(m.q('div')?.className).toMatch(/settings-card.*info-card extra/);
	});

	it('shows the title as the page heading and the description beneath it, or no paragraph without one', async () => {
		const m = await mountControl(SectionHeader, { title: 'Recording', description: 'Choose how' });
		expect(m.q('h1')?.textContent).toBe('Recording');
		expect(m.q('p')?.textContent).toBe('Choose how');
		const bare = await mountControl(SectionHeader, { title: 'History' });
		expect(bare.q('p')).toBeNull();
	});
});

describe('ToggleSwitch', () => {
	it('is a switch named by its label, flipping and reporting each press', async () => {
		const onchange = vi.fn();
		const owner = ownerValue(false);
		const m = await mountControl(ToggleSwitch, owner.bound('checked', { onchange }));
		const button = m.q<HTMLButtonElement>('button')!;
		expect(button.getAttribute('role')).toBe('switch');
		expect(button.getAttribute('aria-label')).toBe('Toggle');
		expect(button.getAttribute('aria-checked')).toBe('false');

		await click(button);
		expect(owner.value).toBe(true);
		expect(button.getAttribute('aria-checked')).toBe('true');
		await click(button);
		expect(onchange.mock.calls).toEqual([[true], [false]]);
	});

	it('ignores presses while disabled', async () => {
		const onchange = vi.fn();
		const m = await mountControl(ToggleSwitch, { checked: true, disabled: true, label: 'Sound', onchange });
		const button = m.q<HTMLButtonElement>('button')!;
		expect(button.disabled).toBe(true);
		expect(button.getAttribute('aria-label')).toBe('Sound');
		button.dispatchEvent(new MouseEvent('click', { bubbles: true }));
		await settle();
		expect(button.getAttribute('aria-checked')).toBe('true');
		expect(onchange).not.toHaveBeenCalled();
	});

	it('keeps showing its own flip while the owner’s one-way value stays, and follows the owner when it changes', async () => {
		const owner = ownerValue(true);
		const m = await mountControl(ToggleSwitch, owner.given('checked'));
		const button = m.q<HTMLButtonElement>('button')!;
		await click(button);
		expect(button.getAttribute('aria-checked')).toBe('false');
		expect(owner.value).toBe(true);
		owner.value = false;
		flushSync();
		owner.value = true;
		flushSync();
		expect(button.getAttribute('aria-checked')).toBe('true');
	});

	it('goes back when the owner answers that the change was refused', async () => {
		let refuse: (answer: boolean) => void = () => {};
		const m = await mountControl(ToggleSwitch, {
			checked: true,
			onchange: () => new Promise<boolean>((resolve) => (refuse = resolve))
		});
		const button = m.q<HTMLButtonElement>('button')!;
		await click(button);
		expect(button.getAttribute('aria-checked')).toBe('false');
		refuse(false);
		await settle();
		expect(button.getAttribute('aria-checked')).toBe('true');
	});
});

describe('SegmentedControl', () => {
	const options = [
		{ value: 'speed', label: 'Speed' },
		{ value: 'quality', label: 'Quality' }
	];

	it('shows one button per option in order, marks the value, and reports every press, the selected one too', async () => {
		const onchange = vi.fn();
		const owner = ownerValue('speed');
		const m = await mountControl(SegmentedControl, owner.bound('value', { options, onchange }));
		const buttons = m.all<HTMLButtonElement>('button');
		expect(buttons.map((b) => b.textContent)).toEqual(['Speed', 'Quality']);
		expect(buttons.map((b) => b.classList.contains('selected'))).toEqual([true, false]);

		await click(buttons[1]);
		expect(owner.value).toBe('quality');
		expect(buttons.map((b) => b.classList.contains('selected'))).toEqual([false, true]);
		await click(buttons[1]);
		expect(onchange.mock.calls).toEqual([['quality'], ['quality']]);
	});

	it('goes back to the earlier choice when the owner answers that the choice was refused', async () => {
		const m = await mountControl(SegmentedControl, { options, value: 'speed', onchange: async () => false });
		await click(m.all<HTMLButtonElement>('button')[1]);
		await settle();
		expect(m.q('button.selected')?.textContent).toBe('Speed');
	});

	it('selects nothing for a value that is no option', async () => {
		const m = await mountControl(SegmentedControl, { options, value: 'huge' });
		expect(m.all('button.selected')).toHaveLength(0);
	});
});

describe('RadioCard', () => {
	it('is a radio checked after `selected` that only reports presses', async () => {
		const onclick = vi.fn();
		const owner = ownerValue(false);
		const m = await mountControl(RadioCard, owner.given('selected', { onclick }));
		const card = m.q<HTMLButtonElement>('button')!;
		expect(card.getAttribute('role')).toBe('radio');
		expect(card.getAttribute('aria-checked')).toBe('false');
		await click(card);
		expect(onclick).toHaveBeenCalledTimes(1);
		expect(card.getAttribute('aria-checked')).toBe('false');
		owner.value = true;
		flushSync();
		expect(card.getAttribute('aria-checked')).toBe('true');
		expect(card.classList.contains('selected')).toBe(true);
	});
});

describe('ApiKeyInput', () => {
	it('starts masked, flips with Show and Hide, and submits nothing by it', async () => {
		const onSave = vi.fn();
		const m = await mountControl(ApiKeyInput, { onSave });
		const input = m.q<HTMLInputElement>('input')!;
		expect(input.type).toBe('password');
		expect(input.placeholder).toBe('Enter API key...');
		await click(m.button('Show'));
		expect(input.type).toBe('text');
		await click(m.button('Hide'));
		expect(input.type).toBe('password');
		expect(onSave).not.toHaveBeenCalled();
	});

	it.each([
		['', true, null],
		['   ', true, null],
		['  gsk_abc  ', false, 'gsk_abc']
	])('with %j the save button is disabled: %s; saving hands over %j', async (text, disabled, saved) => {
		const onSave = vi.fn();
		const owner = ownerValue('');
		const m = await mountControl(ApiKeyInput, owner.bound('value', { onSave }));
		await type(m.q<HTMLInputElement>('input'), text);
		expect(owner.value).toBe(text);
		const save = m.button('Save')!;
		expect(save.disabled).toBe(disabled);
		save.dispatchEvent(new MouseEvent('click', { bubbles: true }));
		await settle();
		expect(onSave.mock.calls).toEqual(saved === null ? [] : [[saved]]);
		// The control leaves the field to its owner.
		expect(m.q<HTMLInputElement>('input')!.value).toBe(text);
	});

	it('reads "Update" when a key is stored and ignores Enter in the field', async () => {
		const onSave = vi.fn();
		const m = await mountControl(ApiKeyInput, { hasKey: true, value: 'gsk_x', onSave });
		expect(m.button('Update')).toBeDefined();
		m.q('input')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
		await settle();
		expect(onSave).not.toHaveBeenCalled();
	});
});

describe('KeyboardVisualization', () => {
	beforeEach(() => {
		vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
	});

	const pressed = (m: { q(s: string): Element | null }) => m.q('[role="img"]')!.classList.contains('pressed');

	it('shows Ctrl and the backtick with its accessible name and presses them 0.5 s in, for 1.2 s, every 3 s', async () => {
		const m = await mountControl(KeyboardVisualization, {});
		const picture = m.q('[role="img"]')!;
		expect(picture.getAttribute('aria-label')).toBe('Press Ctrl and backtick together to activate Zonvo');
		expect(m.text()).toContain('Ctrl');
		expect(m.text()).toContain('Press together to start recording');
		expect(pressed(m)).toBe(false);
		const at = (ms: number) => {
			vi.advanceTimersByTime(ms);
			flushSync();
			return pressed(m);
		};
		expect(at(499)).toBe(false);
		expect(at(1)).toBe(true);
		expect(at(1199)).toBe(true);
		expect(at(1)).toBe(false);
		expect(at(1800)).toBe(true); // 3.5 s: the second press
		expect(at(1200)).toBe(false);
	});

	it('plays nothing when `animate` is false, and nothing after it was removed', async () => {
		const still = await mountControl(KeyboardVisualization, { animate: false, compact: true });
		expect(still.q('[role="img"]')!.classList.contains('compact')).toBe(true);
		vi.advanceTimersByTime(10000);
		flushSync();
		expect(pressed(still)).toBe(false);

		const gone = await mountControl(KeyboardVisualization, {});
		vi.advanceTimersByTime(200);
		const timers = vi.getTimerCount();
		gone.close();
		expect(vi.getTimerCount()).toBeLessThan(timers);
		expect(vi.getTimerCount()).toBe(0);
	});
});
