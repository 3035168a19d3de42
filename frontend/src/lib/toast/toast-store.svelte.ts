export type ToastVariant = 'info' | 'success' | 'warning' | 'error';

export interface ToastInput {
	variant: ToastVariant;
	title?: string;
	message: string;
	/** The whole story behind the message (an error's own text), for the toast's tooltip. */
	detail?: string;
	timeoutMs: number;
}

export interface Toast extends ToastInput {
	id: string;
}

export interface ToastStore {
	/** Oldest first. */
	readonly toasts: Toast[];
	push(toast: ToastInput): string;
	dismiss(id: string): void;
}

function makeId(): string {
	return `${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

export function createToastStore(): ToastStore {
	let toasts = $state<Toast[]>([]);

	function dismiss(id: string): void {
		if (toasts.some((toast) => toast.id === id)) toasts = toasts.filter((toast) => toast.id !== id);
	}

	function push(input: ToastInput): string {
		const id = makeId();
		toasts = [...toasts, { ...input, id }];
		setTimeout(() => dismiss(id), input.timeoutMs);
		return id;
	}

	return {
		get toasts() {
			return toasts;
		},
		push,
		dismiss
	};
}

/** The window's one store, made when its front-end starts. */
export const toastStore = createToastStore();
