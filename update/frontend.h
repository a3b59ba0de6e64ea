// The front end: applet dispatch, start-up, end of run, reboot.
#ifndef UPDATE_FRONTEND_H
#define UPDATE_FRONTEND_H

typedef int (*AppletMain)(int argc, char *argv[]);

struct AppletEntry {
    const char *pszName;
    AppletMain pfnMain;
};

int update(int argc, char *argv[]);

#endif
