/* placeholder */
int airdeck_pty_shim_placeholder;
