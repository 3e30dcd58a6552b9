/* SMTP load with or without STARTTLS, for any SMTP server on loopback.
 *
 * usage: smtp-tls-load HOST PORT SESSIONS COUNT SIZE_KB RECIPIENT tls|plain
 *
 * SESSIONS threads send COUNT messages in all, one connection per message: greeting, EHLO,
 * (STARTTLS, the handshake, EHLO again,) MAIL FROM, RCPT TO, DATA, SIZE_KB KiB of text, QUIT.
 * The server's certificate is not checked. Prints one line:
 *   result: msgs_per_s=N seconds=S failed=F
 * where msgs_per_s counts the messages answered 250 after the final "." up to the last QUIT.
 * Exit status 0 when every message was accepted.
 *
 * Built by bench/smtp-tls-bench.sh: cc -O2 -pthread smtp-tls-load.c -lssl -lcrypto
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static const char* g_host;
static int g_port, g_count, g_tls;
static const char* g_recipient;
static char* g_body;
static size_t g_bodySize;
static SSL_CTX* g_ctx;
static atomic_int g_next, g_failed;

struct conn {
    int fd;
    SSL* ssl;
    char buf[8192];
    size_t have;
};

static int conn_read(struct conn* c, char* p, size_t n)
{
    return c->ssl ? SSL_read(c->ssl, p, (int)n) : (int)recv(c->fd, p, n, 0);
}

static int conn_write(struct conn* c, const char* p, size_t n)
{
    while (n > 0) {
        int w = c->ssl ? SSL_write(c->ssl, p, (int)n) : (int)send(c->fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

/* Reads one whole reply (all its lines); returns its code, or -1. */
static int read_reply(struct conn* c)
{
    for (;;) {
        char* lf;
        while ((lf = memchr(c->buf, '\n', c->have)) != NULL) {
            size_t len = (size_t)(lf - c->buf) + 1;
            int last = len >= 4 && c->buf[3] != '-';
            int code = atoi(c->buf);
            memmove(c->buf, c->buf + len, c->have - len);
            c->have -= len;
            if (last)
                return code;
        }
        if (c->have == sizeof c->buf)
            return -1;
        int r = conn_read(c, c->buf + c->have, sizeof c->buf - c->have);
        if (r <= 0)
            return -1;
        c->have += (size_t)r;
    }
}

static int command(struct conn* c, const char* line, int expected)
{
    return conn_write(c, line, strlen(line)) == 0 && read_reply(c) == expected ? 0 : -1;
}

static int send_one(void)
{
    struct conn c = {.fd = socket(AF_INET, SOCK_STREAM, 0)};
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((unsigned short)g_port)};
    inet_pton(AF_INET, g_host, &a.sin_addr);
    int one = 1, ok = -1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char line[512];
    if (connect(c.fd, (struct sockaddr*)&a, sizeof a) != 0 || read_reply(&c) != 220
        || command(&c, "EHLO loadgen.bench.test\r\n", 250) != 0)
        goto done;
    if (g_tls) {
        if (command(&c, "STARTTLS\r\n", 220) != 0)
            goto done;
        c.ssl = SSL_new(g_ctx);
        SSL_set_fd(c.ssl, c.fd);
        if (SSL_connect(c.ssl) != 1 || command(&c, "EHLO loadgen.bench.test\r\n", 250) != 0)
            goto done;
    }
    snprintf(line, sizeof line, "MAIL FROM:<loadgen@bench.test>\r\n");
    if (command(&c, line, 250) != 0)
        goto done;
    snprintf(line, sizeof line, "RCPT TO:<%s>\r\n", g_recipient);
    if (command(&c, line, 250) != 0 || command(&c, "DATA\r\n", 354) != 0)
        goto done;
    if (conn_write(&c, g_body, g_bodySize) != 0 || read_reply(&c) != 250)
        goto done;
    ok = 0;
    command(&c, "QUIT\r\n", 221);
done:
    if (c.ssl) {
        SSL_shutdown(c.ssl);
        SSL_free(c.ssl);
    }
    close(c.fd);
    return ok;
}

static void* worker(void* unused)
{
    (void)unused;
    while (atomic_fetch_add(&g_next, 1) < g_count) {
        if (send_one() != 0)
            atomic_fetch_add(&g_failed, 1);
    }
    return NULL;
}

int main(int argc, char** argv)
{
    if (argc != 8) {
        fprintf(stderr, "usage: %s HOST PORT SESSIONS COUNT SIZE_KB RECIPIENT tls|plain\n", argv[0]);
        return 1;
    }
    g_host = argv[1];
    g_port = atoi(argv[2]);
    int sessions = atoi(argv[3]);
    g_count = atoi(argv[4]);
    int sizeKb = atoi(argv[5]);
    g_recipient = argv[6];
    g_tls = strcmp(argv[7], "tls") == 0;
    if (strncmp(g_host, "127.", 4) != 0) {
        fprintf(stderr, "smtp-tls-load: refusing non-loopback target %s\n", g_host);
        return 1;
    }

    /* The text: a few header lines, then lines of 78 characters, then the end of the data. */
    size_t cap = (size_t)sizeKb * 1024 + 4096;
    g_body = malloc(cap);
    int n = snprintf(g_body, cap, "From: loadgen@bench.test\r\nTo: %s\r\nSubject: load\r\n\r\n", g_recipient);
    g_bodySize = (size_t)n;
    while (g_bodySize + 80 < (size_t)sizeKb * 1024 + (size_t)n) {
        memset(g_body + g_bodySize, 'x', 78);
        memcpy(g_body + g_bodySize + 78, "\r\n", 2);
        g_bodySize += 80;
    }
    memcpy(g_body + g_bodySize, ".\r\n", 3);
    g_bodySize += 3;

    g_ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(g_ctx, SSL_VERIFY_NONE, NULL);

    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pthread_t* threads = calloc((size_t)sessions, sizeof *threads);
    for (int i = 0; i < sessions; ++i)
        pthread_create(&threads[i], NULL, worker, NULL);
    for (int i = 0; i < sessions; ++i)
        pthread_join(threads[i], NULL);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    double seconds = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    int failed = atomic_load(&g_failed);
    printf("result: msgs_per_s=%.0f seconds=%.2f failed=%d\n", (g_count - failed) / seconds,
           seconds, failed);
    return failed == 0 ? 0 : 2;
}
