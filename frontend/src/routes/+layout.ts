// Pages are built in the web view only: nothing is rendered on a server or at build time.
export const ssr = false;
export const prerender = false;
