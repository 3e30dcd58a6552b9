// The address rules of the SMTP session: wildcard patterns, the blocked-sender list, the forward
// rules that rewrite recipients, and the local-domain test that decides whether a recipient
// needs an authenticated client.
//
// Patterns: "*" matches any run of characters (also none), "?" exactly one character. Forward
// rules are "from-pattern|to-pattern"; blocked senders and forward rules match case-sensitively,
// local domains compare without regard to letter case.
//
// Thread use: pure functions; callable from any thread.
#pragma once

#include <QString>
#include <QStringList>

// True when the whole `pattern` matches the whole `text`. Backtracking returns to the most
// recent "*" only; a pattern that ends in "*" matches any rest.
bool MatchWildcard(const QString& text, const QString& pattern, bool caseSensitive);

// The address inside the first "<" and the following ">" (either may be missing), white space
// removed at both ends; without "<" the whole text, trimmed.
QString BareAddress(const QString& text);

// True when the sender's bare address matches any pattern of `blocked` (case-sensitive).
bool IsBlockedSender(const QString& sender, const QStringList& blocked);

// Builds text from `pattern`, copying a character of `source` for each "?", the rest of
// `source` for a "*" (which ends the walk), and every other pattern character as it stands;
// each pattern character steps over one source character.
QString SubstituteWildcards(const QString& source, const QString& pattern);

// Rewrites `address` by the to-pattern `to`, local part and domain apart. An address or a
// to-pattern without "@" leaves the address unchanged.
QString ApplyForwardRule(const QString& address, const QString& to);

// The target of the first rule whose from-pattern matches `address`, or `address` itself when
// none does. `matched` (optional) tells whether a rule matched.
QString LookupForwardRule(const QString& address, const QStringList& rules, bool* matched);

// The recipient as it is recorded: the forward rules applied to its bare address, in angle
// brackets; the recipient as given when that address comes out empty. `rewritten` (optional)
// is true when a rule matched and the recorded form comes from it.
QString FindForwardTarget(const QString& recipient, const QStringList& rules, bool* rewritten);

// True when `domain` equals an entry of `localDomains`, letter case ignored, whole text.
bool IsLocalDomain(const QString& domain, const QStringList& localDomains);
