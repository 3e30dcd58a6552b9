/*
 * Turns the text of an SPF TXT record into an SSpfRecord without any DNS question. IsSpfRecord
 * recognises the version tag, and ParseSpfRecord splits the rest at spaces. Each term with a name
 * and '=' goes to the modifier branch; every other term goes to ReadDirective. ReadDirective
 * strips the qualifier, reads the mechanism name and passes the argument to the target-domain
 * check, SplitDualCidr or ReadNetwork, depending on the kind. The first bad term fails the whole
 * parse, with `error` naming that term; `record` is reset at the start, so a failed parse leaves
 * it partly filled.
 */
#include "mailauth/spf_record.h"

#include "mailauth/spf_macro.h"

#include <cctype>

namespace {

// ip4-cidr-length = "/" ("0" / %x31-39 0*1DIGIT), the same shape for IPv6 with up to 3 digits.
bool ReadPrefix(const QByteArray& digits, int max, int* value)
{
    // Rejects an empty number, one of more than three digits and a leading zero, so "0" is
    // accepted but "00" and "032" are not; "24" against max 32 gives 24 and true, while "33"
    // against 32 returns false.
    if (digits.isEmpty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0'))
        return false;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
    }
    *value = digits.toInt();
    return *value <= max;
}

// Empty text counts as not all digits, so a trailing "/" or "//" with nothing after it stays in
// the argument and is left to the target-domain check.
bool AllDigits(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Splits the dual-cidr-length ("/24", "//64", "/24//64") off the end of an a or mx argument.
// A "/" followed by anything but digits belongs to the target domain ("a:foo:bar/baz.example").
bool SplitDualCidr(QByteArray* argument, SSpfDirective* directive)
{
    // The "//" is searched first because lastIndexOf('/') would otherwise find the second slash of
    // "//64" and read 64 as an IPv4 length; "example.com/24//64" gives ip6Prefix 64 and leaves
    // "example.com/24".
    const qsizetype dual = argument->lastIndexOf("//");
    if (dual >= 0 && AllDigits(argument->mid(dual + 2))) {
        if (!ReadPrefix(argument->mid(dual + 2), 128, &directive->ip6Prefix))
            return false;
        argument->truncate(dual);
    }
    // Once the IPv6 part is gone, the last '/' holds an IPv4 length if there is one:
    // "example.com/24" gives ip4Prefix 24 and leaves "example.com".
    const qsizetype slash = argument->lastIndexOf('/');
    if (slash >= 0 && AllDigits(argument->mid(slash + 1))) {
        if (!ReadPrefix(argument->mid(slash + 1), 32, &directive->ip4Prefix))
            return false;
        argument->truncate(slash);
    }
    return true;
}

// Exactly four parts, each of one to three digits and at most 255.
bool IsDottedQuad(const QByteArray& text)
{
    const QList<QByteArray> parts = text.split('.');
    if (parts.size() != 4)
        return false;
    for (const QByteArray& part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (char c : part) {
            if (c < '0' || c > '9')
                return false;
        }
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

// Splits the length off at the first '/' against the directive's own maximum (32 for ip4, 128 for
// ip6), checks the rough shape, then parses with QHostAddress. The parsed protocol must match the
// mechanism, so an address of the other family fails.
bool ReadNetwork(QByteArray argument, SSpfDirective* directive)
{
    const bool v4 = directive->kind == SSpfDirective::EKind::Ip4;
    const qsizetype slash = argument.indexOf('/');
    if (slash >= 0) {
        int* prefix = v4 ? &directive->ip4Prefix : &directive->ip6Prefix;
        if (!ReadPrefix(argument.mid(slash + 1), v4 ? 32 : 128, prefix))
            return false;
        argument.truncate(slash);
    }
    // An ip4 argument must be a dotted quad and an ip6 argument must at least contain a colon
    // before QHostAddress is asked.
    if (v4 && !IsDottedQuad(argument))
        return false;
    if (!v4 && !argument.contains(':'))
        return false;
    return directive->network.setAddress(QString::fromLatin1(argument)) &&
           directive->network.protocol() ==
               (v4 ? QAbstractSocket::IPv4Protocol : QAbstractSocket::IPv6Protocol);
}

// Callers pass only non-empty terms, which term[0] needs; `text` keeps the term with its qualifier
// for the log, and a term without a qualifier keeps the default Pass.
bool ReadDirective(QByteArray term, SSpfDirective* directive)
{
    directive->text = term;
    switch (term[0]) {
    case '+': directive->qualifier = ESpfResult::Pass; term.remove(0, 1); break;
    case '-': directive->qualifier = ESpfResult::Fail; term.remove(0, 1); break;
    case '~': directive->qualifier = ESpfResult::SoftFail; term.remove(0, 1); break;
    case '?': directive->qualifier = ESpfResult::Neutral; term.remove(0, 1); break;
    default: break;
    }
    // The name ends at the first ':' or '/', so "a/24" gives name "a" with the bare suffix "/24",
    // and "mx:example.com/24" gives name "mx" with the argument "example.com/24".
    qsizetype end = 0;
    while (end < term.size() && term[end] != ':' && term[end] != '/')
        ++end;
    const QByteArray name = term.left(end).toLower();
    const bool hasArgument = end < term.size() && term[end] == ':';
    QByteArray argument = hasArgument ? term.mid(end + 1) : QByteArray();
    const QByteArray cidrOnly = hasArgument ? QByteArray() : term.mid(end);
    using EKind = SSpfDirective::EKind;

    // include and exists pass their argument to IsSpfTargetDomain, and that argument is empty when
    // no ':' was written; none of the three takes a bare CIDR suffix.
    if (name == "all" || name == "include" || name == "exists") {
        directive->kind = name == "all" ? EKind::All
                          : name == "include" ? EKind::Include : EKind::Exists;
        if (!cidrOnly.isEmpty())
            return false;
        // For all, any ':' is an error, even one with nothing after it ("all:").
        if (directive->kind == EKind::All)
            return !hasArgument;
        directive->targetDomain = argument;
        return IsSpfTargetDomain(argument);
    }
    // The CIDR lengths come off the argument or off the bare suffix. Without a ':', nothing may
    // remain after them, so "a/24" is valid while "a/x" keeps "/x" and fails.
    if (name == "a" || name == "mx") {
        directive->kind = name == "a" ? EKind::A : EKind::Mx;
        QByteArray rest = hasArgument ? argument : cidrOnly;
        if (!SplitDualCidr(&rest, directive))
            return false;
        if (!hasArgument)
            return rest.isEmpty();
        directive->targetDomain = rest;
        return IsSpfTargetDomain(rest);
    }
    // A bare ptr is valid; with a ':' its argument must be a target domain, and a CIDR suffix is
    // never allowed.
    if (name == "ptr") {
        directive->kind = EKind::Ptr;
        if (!cidrOnly.isEmpty())
            return false;
        directive->targetDomain = argument;
        return !hasArgument || IsSpfTargetDomain(argument);
    }
    // ip4 and ip6 need a ':' and an address, so a bare "ip4" or "ip4/24" fails.
    if (name == "ip4" || name == "ip6") {
        directive->kind = name == "ip4" ? EKind::Ip4 : EKind::Ip6;
        return hasArgument && ReadNetwork(argument, directive);
    }
    // Any other mechanism name is a syntax error, and it fails the whole record.
    return false;
}

// A letter followed by letters, digits, '-', '_' or '.'. A term whose name before '=' fails this
// goes to ReadDirective, which rejects it as unknown.
bool IsModifierName(const QByteArray& name)
{
    if (name.isEmpty() || !std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            return false;
    }
    return true;
}

}  // namespace

bool IsSpfRecord(const QByteArray& txt)
{
    // The tag is compared without regard to case, and "v=spf10" fails because the seventh byte
    // must be a space.
    return txt.size() >= 6 && txt.left(6).toLower() == "v=spf1" && (txt.size() == 6 || txt[6] == ' ');
}

// The first six bytes are dropped unchecked as the version tag, so the text is expected to have
// passed IsSpfRecord.
bool ParseSpfRecord(const QByteArray& txt, SSpfRecord* record, QByteArray* error)
{
    *record = SSpfRecord();
    bool hasRedirect = false;
    bool hasExp = false;
    // Terms are separated by spaces only (RFC 7208 4.6.1); any other control byte or a byte
    // outside ASCII is a syntax error (3.1).
    const QList<QByteArray> terms = txt.mid(6).split(' ');
    // Consecutive spaces give empty pieces, which are skipped, so "v=spf1  -all" parses like
    // "v=spf1 -all".
    for (const QByteArray& term : terms) {
        if (term.isEmpty())
            continue;
        for (char c : term) {
            const auto u = static_cast<unsigned char>(c);
            // The range 0x21 to 0x7e excludes the space separator and every control and non-ASCII
            // byte; the error percent-encodes the term so the log line stays printable.
            if (u < 0x21 || u > 0x7e) {
                *error = "a byte outside printable ASCII in \"" + term.toPercentEncoding() + "\"";
                return false;
            }
        }
        const qsizetype equals = term.indexOf('=');
        const QByteArray name = equals > 0 ? term.left(equals) : QByteArray();
        // equals > 0 demands a non-empty name, so a term starting with '=' goes to ReadDirective
        // and fails there.
        if (equals > 0 && IsModifierName(name)) {
            const QByteArray value = term.mid(equals + 1);
            const QByteArray lower = name.toLower();
            if (lower == "redirect" || lower == "exp") {
                bool& seen = lower == "redirect" ? hasRedirect : hasExp;
                // redirect and exp may each appear once; a repeat, or a value that is not a valid
                // target domain, fails the record. A non-empty field afterwards marks that the
                // modifier was present.
                if (seen || !IsSpfTargetDomain(value)) {
                    *error = "bad or repeated modifier \"" + term + "\"";
                    return false;
                }
                seen = true;
                (lower == "redirect" ? record->redirect : record->exp) = value;
            } else {
                // Unknown modifiers are ignored (6), but their value must still be a
                // macro-string.
                QByteArray ignored;
                // Expanding with empty values checks only the syntax; the expansion itself is
                // thrown away.
                if (!ExpandSpfMacros(value, ESpfMacroUse::TargetDomain, SSpfMacroValues(), &ignored)) {
                    *error = "bad modifier \"" + term + "\"";
                    return false;
                }
            }
            continue;
        }
        SSpfDirective directive;
        if (!ReadDirective(term, &directive)) {
            *error = "unknown or malformed term \"" + term + "\"";
            return false;
        }
        // Directives are kept in the order they were written.
        record->directives.append(directive);
    }
    return true;
}
