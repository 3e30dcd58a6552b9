// The check made before anything is written to a connection: has the other end gone? Shared by
// the SMTP and POP3 sessions (before each reply) and the relay's SMTP client (before each
// command), which report the same "Could not send reply, disconnected." when it has.
//
// Thread use: any thread; it only looks at the socket and never waits.
#pragma once

// True when `fd` is no socket (-1), when the peer has closed its side (a read would see the end
// of the stream) or when the connection was reset or aborted. Nothing is taken from the socket:
// input still waiting to be read means the peer is there, whatever follows it.
bool IsSocketPeerGone(int fd);
