// Times a window's start as a person sees it: starts a program on an X display (Xvfb) and
// watches the display's pixels, not the program, so any two programs are timed the same way.
//
//   frame_watch [--quiet MS] [--limit MS] [--frames DIR] -- PROGRAM [ARGS…]
//
// From just before exec, every change of the screen (XDamage on the root window) is grabbed
// whole (MIT-SHM) and hashed. Once the screen has stayed the same for --quiet ms (2500) after
// its last change, the program's windows are asked to close as a person closes them (the
// window manager's WM_DELETE_WINDOW), and the program is waited for. Prints one line a distinct
// screen, then when the screen first looked as it then stayed, and how the program ended:
//
//   exec 81234567.89 1.8e12   CLOCK_MONOTONIC and the wall clock at exec, in ms
//   frame 212.41 9c2e…        ms since exec, hash of the screen's pixels
//   settled 431.07            the last change: the screen has looked as it stayed since
//   closed 1203.55 0          ms since exec when the program ended, and its exit status
//
// The program runs in a process group of its own; frame_watch ends once every process of that
// group has (the web view's helpers end on their own a moment after the program).
//
// --frames DIR writes each distinct screen as DIR/NNN-MS.ppm, to look at what was drawn when.
// Never part of a test: a benchmark's instrument.
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static uint64_t hash_pixels(const XImage* image) {
    // FNV-1a over 64-bit words: fast enough for a whole screen per frame, and any change of a
    // pixel changes it.
    uint64_t h = 1469598103934665603ull;
    const size_t bytes = (size_t)image->bytes_per_line * (size_t)image->height;
    const uint64_t* words = (const uint64_t*)image->data;
    for (size_t i = 0; i < bytes / 8; ++i) {
        h ^= words[i];
        h *= 1099511628211ull;
    }
    return h;
}

static void write_ppm(const char* dir, int index, double t, const XImage* image) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%03d-%06.0f.ppm", dir, index, t);
    FILE* f = fopen(path, "wb");
    if (!f) return;
    fprintf(f, "P6\n%d %d\n255\n", image->width, image->height);
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const unsigned long p = XGetPixel((XImage*)image, x, y);
            const unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
            fwrite(rgb, 1, 3, f);
        }
    }
    fclose(f);
}

// Every mapped top-level window that takes WM_DELETE_WINDOW is asked to close.
static int ask_windows_to_close(Display* dpy, Window root) {
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    Window parent_unused, root_unused, *children = NULL;
    unsigned count = 0;
    int asked = 0;
    if (!XQueryTree(dpy, root, &root_unused, &parent_unused, &children, &count)) return 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(dpy, children[i], &attrs) || attrs.map_state != IsViewable) continue;
        Atom* list = NULL;
        int n = 0;
        int takes_delete = 0;
        if (XGetWMProtocols(dpy, children[i], &list, &n)) {
            for (int k = 0; k < n; ++k) takes_delete |= list[k] == delete_window;
            XFree(list);
        }
        if (!takes_delete) continue;
        XEvent ev;
        memset(&ev, 0, sizeof ev);
        ev.xclient.type = ClientMessage;
        ev.xclient.window = children[i];
        ev.xclient.message_type = protocols;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = (long)delete_window;
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, children[i], False, NoEventMask, &ev);
        ++asked;
    }
    if (children) XFree(children);
    XFlush(dpy);
    return asked;
}

int main(int argc, char** argv) {
    double quiet_ms = 2500;
    double limit_ms = 30000;
    const char* frames_dir = NULL;
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (!strcmp(argv[i], "--quiet") && i + 1 < argc) quiet_ms = atof(argv[++i]);
        else if (!strcmp(argv[i], "--limit") && i + 1 < argc) limit_ms = atof(argv[++i]);
        else if (!strcmp(argv[i], "--frames") && i + 1 < argc) frames_dir = argv[++i];
        else {
            fprintf(stderr, "frame_watch: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (i + 1 >= argc) {
        fprintf(stderr, "usage: frame_watch [--quiet MS] [--limit MS] [--frames DIR] -- PROGRAM [ARGS…]\n");
        return 2;
    }
    char** program = argv + i + 1;

    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "frame_watch: no display\n");
        return 2;
    }
    int damage_event = 0, damage_error = 0;
    if (!XDamageQueryExtension(dpy, &damage_event, &damage_error) || !XShmQueryExtension(dpy)) {
        fprintf(stderr, "frame_watch: the display has no DAMAGE or MIT-SHM\n");
        return 2;
    }
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    const int width = DisplayWidth(dpy, screen);
    const int height = DisplayHeight(dpy, screen);
    XShmSegmentInfo shm;
    XImage* image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap, NULL, &shm,
                                    width, height);
    shm.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * height, IPC_CREAT | 0600);
    shm.shmaddr = image->data = shmat(shm.shmid, NULL, 0);
    shm.readOnly = False;
    XShmAttach(dpy, &shm);
    shmctl(shm.shmid, IPC_RMID, NULL);  // gone once both sides detach
    const Damage damage = XDamageCreate(dpy, root, XDamageReportNonEmpty);
    XShmGetImage(dpy, root, image, 0, 0, AllPlanes);
    uint64_t last = hash_pixels(image);
    XSync(dpy, False);

    const double t0 = now_ms();
    // On CLOCK_MONOTONIC and on the wall clock, for lining up what the program itself logs (a
    // page's Date.now(), say) with the screen.
    struct timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    printf("exec %.2f %.2f\n", t0, wall.tv_sec * 1000.0 + wall.tv_nsec / 1e6);
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        // A process group of its own, so the helper processes it leaves behind can be waited for.
        setpgid(0, 0);
        execvp(program[0], program);
        fprintf(stderr, "frame_watch: cannot run %s: %s\n", program[0], strerror(errno));
        _exit(127);
    }
    if (child < 0) {
        perror("frame_watch: fork");
        return 2;
    }

    enum { k_max_frames = 4096 };
    static double times[k_max_frames];
    int frames = 0;
    double last_change = -1;
    int status = 0;
    int ended = 0;
    const int fd = ConnectionNumber(dpy);
    for (;;) {
        const double t = now_ms() - t0;
        if (t > limit_ms) break;
        if (last_change >= 0 && t - last_change >= quiet_ms) break;
        if (!ended && waitpid(child, &status, WNOHANG) == child) {
            ended = 1;
            break;
        }
        if (!XPending(dpy)) {
            struct pollfd p = {fd, POLLIN, 0};
            poll(&p, 1, 20);
            if (!XPending(dpy)) continue;
        }
        const double seen = now_ms() - t0;
        int damaged = 0;
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == damage_event + XDamageNotify) damaged = 1;
        }
        if (!damaged) continue;
        XDamageSubtract(dpy, damage, None, None);
        XShmGetImage(dpy, root, image, 0, 0, AllPlanes);
        const uint64_t h = hash_pixels(image);
        if (h == last) continue;
        last = h;
        last_change = seen;
        if (frames < k_max_frames) {
            times[frames] = seen;
            if (frames_dir) write_ppm(frames_dir, frames, seen, image);
            ++frames;
        }
        printf("frame %.2f %016llx\n", seen, (unsigned long long)h);
    }
    // Equal screens in a row count once, so the screen has looked as it stayed since the last change.
    if (frames > 0) printf("settled %.2f\n", times[frames - 1]);
    if (!ended) {
        const double asked = now_ms() - t0;
        if (ask_windows_to_close(dpy, root) == 0) kill(child, SIGTERM);
        // The program's page writes what it holds and a last copy before the window goes.
        while (!ended && now_ms() - t0 - asked < 15000) {
            if (waitpid(child, &status, WNOHANG) == child) ended = 1;
            else usleep(5000);
        }
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            printf("killed\n");
        }
    }
    printf("closed %.2f %d\n", now_ms() - t0, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    // The web view's processes end on their own once the program is gone; the next start measured
    // must not share the machine with them.
    const double gone = now_ms();
    while (kill(-child, 0) == 0 && now_ms() - gone < 10000) usleep(5000);
    if (kill(-child, 0) == 0) {
        kill(-child, SIGKILL);
        printf("helpers killed\n");
    }
    XShmDetach(dpy, &shm);
    shmdt(shm.shmaddr);
    XCloseDisplay(dpy);
    return 0;
}
