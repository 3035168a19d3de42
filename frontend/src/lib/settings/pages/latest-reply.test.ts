import { describe, expect, it } from 'vitest';
import { latestReplyLoader } from './latest-reply';

function deferred<T>() {
	let resolve!: (value: T) => void;
	let reject!: (error: unknown) => void;
	const promise = new Promise<T>((res, rej) => {
		resolve = res;
		reject = rej;
	});
	return { promise, resolve, reject };
}

describe('latest reply loader', () => {
	it('shows the reply to the newest request whatever order the replies come in', async () => {
		const requests: ReturnType<typeof deferred<string>>[] = [];
		const shown: string[] = [];
		const loader = latestReplyLoader(
			() => {
				const d = deferred<string>();
				requests.push(d);
				return d.promise;
			},
			(value) => shown.push(value)
		);
		const loads = [loader.load(), loader.load(), loader.load()];
		requests[2].resolve('third');
		requests[0].resolve('first');
		requests[1].resolve('second');
		await Promise.all(loads);
		expect(shown).toEqual(['third']);
	});

	it('keeps what is shown when the newest request fails, and drops late replies after a stop', async () => {
		const requests: ReturnType<typeof deferred<string>>[] = [];
		const shown: string[] = [];
		const loader = latestReplyLoader(
			() => {
				const d = deferred<string>();
				requests.push(d);
				return d.promise;
			},
			(value) => shown.push(value)
		);
		const first = loader.load();
		const second = loader.load();
		requests[1].reject('database locked');
		requests[0].resolve('older');
		await Promise.all([first, second]);
		expect(shown).toEqual([]);

		const third = loader.load();
		loader.stop();
		requests[2].resolve('after the page went');
		await third;
		expect(shown).toEqual([]);
	});
});
