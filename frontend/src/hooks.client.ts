import type { HandleClientError } from '@sveltejs/kit';

// The error page shows the status and message; nothing is written to the console.
export const handleError: HandleClientError = ({ message }) => ({ message });
