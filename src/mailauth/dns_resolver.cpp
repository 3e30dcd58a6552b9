#include "mailauth/dns_resolver.h"
