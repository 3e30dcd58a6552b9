// The address rules of the SMTP session: wildcard patterns, the blocked-sender list and the
// forward rules that rewrite recipients.
//
// Addresses are the client's bytes, and patterns are compared as the UTF-8 bytes of the stored
// lists (PatternBytes), so a pattern character stands for one byte: "*" matches any run of
// bytes (also none), "?" exactly one byte. Forward rules are "from-pattern|to-pattern". Forward
// rules match case-sensitively, and so does the local part of a blocked sender; its domain part
// is compared without regard to letter case and without a final dot. The bare address and the
// local-domain test are the mail address rules (accounts/mail_address.h).
//
// Thread use: pure functions; callable from any thread.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QStringList>

// The stored patterns (forward rules, blocked senders) as the rules below compare them.
QList<QByteArray> PatternBytes(const QStringList& patterns);

// True when the whole `pattern` matches the whole `text`; without `caseSensitive` ASCII letters
// match either case. Backtracking returns to the most recent "*" only; a pattern that ends in
// "*" matches any rest.
bool MatchWildcard(QByteArrayView text, QByteArrayView pattern, bool caseSensitive);

// True when the sender's bare address matches any pattern of `blocked` (case-sensitive).
bool IsBlockedSender(const QByteArray& sender, const QList<QByteArray>& blocked);

// Builds text from `pattern`, copying a byte of `source` for each "?", the rest of `source` for
// a "*" (which ends the walk), and every other pattern byte as it stands; each pattern byte
// steps over one source byte.
QByteArray SubstituteWildcards(QByteArrayView source, QByteArrayView pattern);

// Rewrites `address` by the to-pattern `to`, local part and domain apart. An address or a
// to-pattern without "@" leaves the address unchanged.
QByteArray ApplyForwardRule(const QByteArray& address, const QByteArray& to);

// The target of the first rule whose from-pattern matches `address`, or `address` itself when
// none does. `matched` (optional) tells whether a rule matched.
QByteArray LookupForwardRule(const QByteArray& address, const QList<QByteArray>& rules,
                             bool* matched);

// The recipient as it is recorded: the forward rules applied to its bare address, in angle
// brackets; the recipient as given when that address comes out empty. `rewritten` (optional)
// is true when a rule matched and the recorded form comes from it.
QByteArray FindForwardTarget(const QByteArray& recipient, const QList<QByteArray>& rules,
                             bool* rewritten);
