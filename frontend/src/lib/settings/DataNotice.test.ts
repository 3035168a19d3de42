import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { createBridge } from '$lib/bridge';
import type { InvokeMessage } from '$lib/bridge/messages';
import DataNotice from './DataNotice.svelte';
import type { DataNoticeRecord } from './data-notice';

const MISSING: DataNoticeRecord = {
	kind: 'key_missing',
	reason: 'The database key is missing: /home/u/.local/share/com.zonvo.desktop/zonvo.db holds data',
	database: '/home/u/.local/share/com.zonvo.desktop/zonvo.db',
	kept_as: null
};
const LOCKED: DataNoticeRecord = {
	kind: 'keyring_locked',
	reason: 'The keyring that holds the database key is locked and was not unlocked: dismissed',
	database: '/d/zonvo.db',
	kept_as: null
};
const SET_ASIDE: DataNoticeRecord = {
	kind: 'database_set_aside',
	reason: 'file is not a database',
	database: '/d/zonvo.db',
	kept_as: '/d/zonvo.db.unreadable-20260101T000000Z'
};

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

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
					return typeof a === 'function' ? (a as (x: Record<string, unknown>) => unknown)(message.args) : a;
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
	const page = mount(DataNotice, { target, props: { bridge: back.bridge } });
	open.push({ page, target });
	await settle();
	const button = (label: string) =>
		[...target.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) ?? null;
	return {
		...back,
		text: () => target.textContent?.replace(/\s+/g, ' ').trim() ?? '',
		heading: () => target.querySelector('h2')?.textContent?.trim() ?? null,
		buttons: () => [...target.querySelectorAll('button')].map((b) => b.textContent?.trim()),
		async click(label: string) {
			const b = button(label);
			if (!b) throw new Error(`no button "${label}" among ${JSON.stringify(this.buttons())}`);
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

describe('DataNotice', () => {
	it('shows nothing while the database is fine', async () => {
		const view = await show({ get_data_notice: null });
		expect(view.text()).toBe('');
		expect(view.calls).toEqual(['get_data_notice']);
	});

	it('tells of a missing key with both ways out, and says where the old file went', async () => {
		const view = await show({
			get_data_notice: MISSING,
			start_new_database: { kept_as: '/d/zonvo.db.kept-20260101T000000Z' }
		});
		expect(view.heading()).toBe('Your data is there, but its key is missing');
		expect(view.text()).toContain(MISSING.database);
		expect(view.text()).toContain('db_encryption_key');
		expect(view.text()).toContain(MISSING.reason);
		expect(view.buttons()).toEqual(['Try again', 'Start with a new database…']);

		// Starting anew asks first; cancelling changes nothing.
		await view.click('Start with a new database…');
		expect(view.calls).not.toContain('start_new_database');
		await view.click('Cancel');
		await view.click('Start with a new database…');
		await view.click('Yes, start a new database');
		expect(view.calls).toContain('start_new_database');
		expect(view.heading()).toBe('A new database was started');
		expect(view.text()).toContain('/d/zonvo.db.kept-20260101T000000Z');
		await view.click('OK');
		expect(view.text()).toBe('');
	});

	it('tries again and keeps the notice, with the error, while the key is still missing', async () => {
		let restored = false;
		const view = await show({
			get_data_notice: MISSING,
			retry_database: () => (restored ? null : MISSING)
		});
		await view.click('Try again');
		expect(view.heading()).toBe('Your data is there, but its key is missing');
		restored = true;
		await view.click('Try again');
		expect(view.text()).toBe('');
		expect(view.calls.filter((c) => c === 'retry_database')).toHaveLength(2);
	});

	it('shows a refused start as an error and keeps the notice', async () => {
		const view = await show({
			get_data_notice: MISSING,
			start_new_database: () => {
				throw 'Invalid parameter name: Failed to retrieve credential: The keyring is locked';
			}
		});
		await view.click('Start with a new database…');
		await view.click('Yes, start a new database');
		expect(view.heading()).toBe('Your data is there, but its key is missing');
		expect(view.text()).toContain('The keyring is locked');
	});

	it('asks to unlock a locked keyring', async () => {
		const view = await show({ get_data_notice: LOCKED, retry_database: null });
		expect(view.heading()).toBe('Your keyring is locked');
		expect(view.text()).toContain('was not unlocked: dismissed');
		expect(view.buttons()).toEqual(['Unlock and try again']);
		await view.click('Unlock and try again');
		expect(view.calls).toContain('retry_database');
		expect(view.text()).toBe('');
	});

	it('offers only to try again while the key cannot be reached', async () => {
		const view = await show({
			get_data_notice: {
				kind: 'key_unavailable',
				reason: 'The database key cannot be read: Failed to retrieve credential: No D-Bus session bus',
				database: '/d/zonvo.db',
				kept_as: null
			},
			retry_database: null
		});
		expect(view.heading()).toBe('The key of your data cannot be reached');
		expect(view.text()).toContain('No D-Bus session bus');
		expect(view.buttons()).toEqual(['Try again']);
		await view.click('Try again');
		expect(view.text()).toBe('');
	});

	it('tells where a damaged file was kept until it is dismissed', async () => {
		const view = await show({ get_data_notice: SET_ASIDE, dismiss_data_notice: null });
		expect(view.heading()).toBe('Your database file was damaged and has been set aside');
		expect(view.text()).toContain(SET_ASIDE.kept_as);
		await view.click('Dismiss');
		expect(view.calls).toContain('dismiss_data_notice');
		expect(view.text()).toBe('');
	});

	it('looks again when the window comes back', async () => {
		let current: DataNoticeRecord | null = null;
		const view = await show({ get_data_notice: () => current });
		expect(view.text()).toBe('');
		current = SET_ASIDE;
		window.dispatchEvent(new Event('focus'));
		await settle();
		expect(view.heading()).toBe('Your database file was damaged and has been set aside');
	});
});
