import type { OpenDoor } from './door';
import type { InvokeMessage } from './messages';

/** A door that records what the page sends; tests answer through the bridge's `receive`. */
export function recordingDoor() {
	const sent: InvokeMessage[] = [];
	const open: OpenDoor = () => ({
		send(body) {
			sent.push(JSON.parse(body));
		}
	});
	return { open, sent, last: () => sent[sent.length - 1] };
}
