import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import ToastHost from './ToastHost.svelte';
import { createToastStore } from './toast-store.svelte';

beforeEach(() => {
	vi.useFakeTimers();
});

afterEach(() => {
	vi.useRealTimers();
});

describe('ToastStore', () => {
	it('appends oldest first and removes each toast after its own timeout', () => {
		const store = createToastStore();
		const a = store.push({ variant: 'error', title: 'A', message: 'first', timeoutMs: 4500 });
		vi.advanceTimersByTime(100);
		const b = store.push({ variant: 'info', message: 'second', timeoutMs: 3500 });

		expect(store.toasts.map((t) => t.id)).toEqual([a, b]);
		expect(store.toasts[1]).toEqual({ id: b, variant: 'info', message: 'second', timeoutMs: 3500 });

		vi.advanceTimersByTime(3499);
		expect(store.toasts.map((t) => t.id)).toEqual([a, b]);
		vi.advanceTimersByTime(1);
		expect(store.toasts.map((t) => t.id)).toEqual([a]);
		vi.advanceTimersByTime(899);
		expect(store.toasts.map((t) => t.id)).toEqual([a]);
		vi.advanceTimersByTime(1);
		expect(store.toasts).toEqual([]);
	});

	it('makes ids from the current time and random hex digits, distinct for quick pushes', () => {
		vi.setSystemTime(1768228672911);
		const store = createToastStore();
		const ids = Array.from({ length: 20 }, () =>
			store.push({ variant: 'info', message: 'x', timeoutMs: 10 })
		);
		for (const id of ids) expect(id).toMatch(/^1768228672911-[0-9a-f]+$/);
		expect(new Set(ids).size).toBe(ids.length);
	});

	it('dismisses by hand; the running timer of a dismissed toast then changes nothing', () => {
		const store = createToastStore();
		const a = store.push({ variant: 'warning', message: 'a', timeoutMs: 1000 });
		const b = store.push({ variant: 'success', message: 'b', timeoutMs: 5000 });

		store.dismiss(a);
		expect(store.toasts.map((t) => t.id)).toEqual([b]);

		const before = store.toasts;
		vi.advanceTimersByTime(1000);
		store.dismiss('no-such-id');
		expect(store.toasts).toBe(before);

		vi.advanceTimersByTime(4000);
		expect(store.toasts).toEqual([]);
	});
});

describe('ToastHost', () => {
	let target: HTMLElement;
	let host: ReturnType<typeof mount> | null = null;

	beforeEach(() => {
		target = document.createElement('div');
		document.body.append(target);
	});

	afterEach(() => {
		if (host) unmount(host);
		host = null;
		target.remove();
	});

	it('shows toasts in order with title line only when given, and closes one on request', () => {
		const store = createToastStore();
		host = mount(ToastHost, { target, props: { store } });

		const region = target.querySelector('[aria-live]');
		expect(region?.getAttribute('aria-live')).toBe('polite');
		expect(region?.getAttribute('aria-relevant')).toBe('additions removals');

		store.push({ variant: 'error', title: 'Stop failed', message: 'Could not stop.', timeoutMs: 4000 });
		store.push({ variant: 'info', title: '', message: 'line one\nline two', timeoutMs: 4000 });
		flushSync();

		const toasts = [...target.querySelectorAll('[role="status"]')];
		expect(toasts).toHaveLength(2);
		expect(toasts[0].classList.contains('toast-error')).toBe(true);
		expect(toasts[0].querySelector('.toast-title')?.textContent).toBe('Stop failed');
		expect(toasts[1].querySelector('.toast-title')).toBeNull();
		expect(toasts[1].querySelector('.toast-message')?.textContent).toBe('line one\nline two');

		const close = toasts[0].querySelector('button');
		expect(close?.getAttribute('aria-label')).toBe('Dismiss notification');
		expect(close?.textContent).toBe('✕');
		close?.click();
		flushSync();

		const left = [...target.querySelectorAll('[role="status"]')];
		expect(left).toHaveLength(1);
		expect(left[0].querySelector('.toast-message')?.textContent).toBe('line one\nline two');

		vi.advanceTimersByTime(4000);
		flushSync();
		expect(target.querySelectorAll('[role="status"]')).toHaveLength(0);
	});

	it('keeps the whole text, the detail behind the message too, in the toast\'s tooltip', () => {
		const store = createToastStore();
		host = mount(ToastHost, { target, props: { store } });
		store.push({
			variant: 'error',
			title: 'Stop failed',
			message: 'Groq refused the API key. Check it in Settings.',
			detail: 'Authentication failed: Invalid API key: Invalid API Key',
			timeoutMs: 4000
		});
		store.push({ variant: 'info', message: 'Saved.', timeoutMs: 4000 });
		flushSync();
		const toasts = [...target.querySelectorAll('[role="status"]')];
		expect(toasts.map((t) => t.getAttribute('title'))).toEqual([
			'Stop failed: Groq refused the API key. Check it in Settings.\nAuthentication failed: Invalid API key: Invalid API Key',
			'Saved.'
		]);
	});
});
