// Shapes of the JSON messages that cross the bridge (see docs/bridge-protocol.md).

export interface InvokeMessage {
	id: number;
	cmd: string;
	args: Record<string, unknown>;
}

export type ReplyMessage =
	| { kind: 'reply'; id: number; ok: true; value?: unknown }
	| { kind: 'reply'; id: number; ok: false; error?: unknown };

/** What a listener is handed for each emission. */
export interface EventRecord<T = unknown> {
	event: string;
	id: number;
	payload: T;
}

export interface EventMessage {
	kind: 'event';
	handler: number;
	event: EventRecord;
}

export interface ChannelMessage {
	kind: 'channel';
	id: number;
	index: number;
	message: unknown;
}

export interface ChannelEndMessage {
	kind: 'channel-end';
	id: number;
	index: number;
}

export type ShellMessage = ReplyMessage | EventMessage | ChannelMessage | ChannelEndMessage;

/** Prefix under which a channel travels inside invoke arguments. */
export const CHANNEL_PREFIX = '__CHANNEL__:';
