import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { createBridge } from '$lib/bridge';
import type { InvokeMessage } from '$lib/bridge/messages';
import UpdateNotice from './UpdateNotice.svelte';
import type { UpdateNoticeRecord } from './update-notice';

const ENDED: UpdateNoticeRecord = {
	version: '1.0.47',
	running: '1.0.46',
	reason: 'It ended before it had finished starting.'
};

type Answer = unknown | (() => unknown);

// A back end behind a real bridge that answers from a table (a throwing answer is a failure).
function backEnd(answers: Record<string, Answer>) {
	const calls: string[] = [];
	const bridge = createBridge((receive) => ({
		send(body) {
			const message = JSON.parse(body) as InvokeMessage;
			calls.push(message.cmd);
			Promise.resolve()
				.then(() => {
					if (!(message.cmd in answers)) throw `Command ${message.cmd} not found`;
					const a = answers[message.cmd];
					return typeof a === 'function' ? (a as () => unknown)() : a;
				})
				.then(
					(value) => receive({ kind: 'reply', id: message.id, ok: true, value }),
					(error) => receive({ kind: 'reply', id: message.id, ok: false, error })
				);
		}
	}));
	return { bridge, calls };
}

async function settle() {
	for (let i = 0; i < 3; i++) {
		await new Promise((resolve) => setImmediate(resolve));
		flushSync();
	}
}

let open: { page: ReturnType<typeof mount>; target: HTMLElement }[] = [];

async function show(answers: Record<string, Answer>) {
	const back = backEnd(answers);
	const target = document.createElement('div');
	document.body.append(target);
	const page = mount(UpdateNotice, { target, props: { bridge: back.bridge } });
	open.push({ page, target });
	await settle();
	return {
		...back,
		text: () => target.textContent?.replace(/\s+/g, ' ').trim() ?? '',
		async click(label: string) {
			const b = [...target.querySelectorAll('button')].find((x) => x.textContent?.trim() === label);
			if (!b) throw new Error(`no button "${label}"`);
			b.click();
			await settle();
		}
	};
}

afterEach(() => {
	for (const { page, target } of open) {
		unmount(page);
		target.remove();
	}
	open = [];
});

describe('UpdateNotice', () => {
	it('shows nothing when no update was given up on, or the back end cannot say', async () => {
		expect((await show({ get_update_notice: null })).text()).toBe('');
		expect((await show({})).text()).toBe('');
	});

	it('says which version did not start, which one runs again and why, until dismissed', async () => {
		const view = await show({ get_update_notice: ENDED, dismiss_update_notice: null });
		expect(view.text()).toContain('Zonvo 1.0.47 did not start');
		expect(view.text()).toContain('went back to version 1.0.46');
		expect(view.text()).toContain('1.0.47 will not be offered again');
		expect(view.text()).toContain(ENDED.reason);
		await view.click('Dismiss');
		expect(view.calls).toContain('dismiss_update_notice');
		expect(view.text()).toBe('');
	});

	it('looks again when the window comes back', async () => {
		let current: UpdateNoticeRecord | null = null;
		const view = await show({ get_update_notice: () => current });
		expect(view.text()).toBe('');
		current = ENDED;
		window.dispatchEvent(new Event('focus'));
		await settle();
		expect(view.text()).toContain('Zonvo 1.0.47 did not start');
	});
});
