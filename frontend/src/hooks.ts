import type { Reroute } from '@sveltejs/kit';

// A shell that opens the main window at the document's own name must still get the main page.
export const reroute: Reroute = ({ url }) => {
	if (url.pathname === '/index.html') return '/';
};
