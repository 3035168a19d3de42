import { describe, expect, it } from 'vitest';
import { createBridge } from '$lib/bridge';
import { CHANNEL_PREFIX, type InvokeMessage } from '$lib/bridge/messages';
import { check, type DownloadEvent } from './updater';

// A shell that answers the updater's commands and sends a download's progress on its channel.
function updaterShell(offer: unknown) {
	const calls: InvokeMessage[] = [];
	let deliver: (message: unknown) => void = () => {};
	const bridge = createBridge((receive) => {
		deliver = receive;
		return {
			send(body) {
				const message = JSON.parse(body) as InvokeMessage;
				calls.push(message);
				let value: unknown = null;
				if (message.cmd === 'plugin:updater|check') value = offer;
				if (message.cmd.startsWith('plugin:updater|download')) {
					const id = Number(String(message.args.onEvent).slice(CHANNEL_PREFIX.length));
					const events = [
						{ event: 'Started', data: { contentLength: 10 } },
						{ event: 'Progress', data: { chunkLength: 4 } },
						{ event: 'Progress', data: { chunkLength: 6 } },
						{ event: 'Finished' }
					];
					// Out of order on purpose: the channel hands them over in order.
					for (const index of [1, 0, 3, 2]) deliver({ kind: 'channel', id, index, message: events[index] });
					deliver({ kind: 'channel-end', id, index: events.length });
					if (message.cmd === 'plugin:updater|download') value = 12;
				}
				queueMicrotask(() => deliver({ kind: 'reply', id: message.id, ok: true, value }));
			}
		};
	});
	return { bridge, calls };
}

const OFFER = { rid: 3, currentVersion: '1.0.45', version: '1.0.46', date: null, body: 'Notes', rawJson: { version: '1.0.46' } };

describe('updater client', () => {
	it('answers null when nothing newer is offered', async () => {
		const { bridge, calls } = updaterShell(null);
		expect(await check(bridge)).toBeNull();
		expect(calls.map((c) => [c.cmd, c.args])).toEqual([['plugin:updater|check', {}]]);
	});

	it('downloads with progress in order, installs the package and releases the handle', async () => {
		const { bridge, calls } = updaterShell(OFFER);
		const update = (await check(bridge))!;
		expect([update.rid, update.version, update.currentVersion, update.body]).toEqual([3, '1.0.46', '1.0.45', 'Notes']);
		const events: DownloadEvent[] = [];
		const bytes = await update.download((e) => events.push(e));
		expect(events.map((e) => e.event)).toEqual(['Started', 'Progress', 'Progress', 'Finished']);
		expect(bytes.rid).toBe(12);
		await update.install(bytes);
		await update.close();
		expect(calls.slice(1).map((c) => c.cmd)).toEqual([
			'plugin:updater|download',
			'plugin:updater|install',
			'plugin:resources|close'
		]);
		expect(calls[1].args.rid).toBe(3);
		expect(calls[2].args).toEqual({ updateRid: 3, bytesRid: 12 });
		expect(calls[3].args).toEqual({ rid: 3 });
	});

	it('downloads and installs in one call, progress optional', async () => {
		const { bridge, calls } = updaterShell(OFFER);
		const update = (await check(bridge))!;
		await update.downloadAndInstall();
		expect(calls[1].cmd).toBe('plugin:updater|download_and_install');
		expect(calls[1].args.rid).toBe(3);
		expect(String(calls[1].args.onEvent)).toMatch(/^__CHANNEL__:\d+$/);
	});
});
