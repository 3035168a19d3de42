/* A libcurl.so.4 without the symbol versions the program needs: put first on the library path, it
 * hides the system's, as an old or damaged libcurl would. */
int zonvo_hidden_library;
