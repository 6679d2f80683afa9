// The binary interface between a host and a plug-in: the shapes of the host
// functions, of the capture callback and of the three exported entry points.
// A host includes this header as well as the plug-ins.
//
// Ownership, for every function below: a text passed across is a
// zero-terminated byte text owned by the side that passes it and valid only
// until the call returns; the receiving side copies what it keeps. Neither
// side ever passes a null text, but both accept one as the empty text.
#ifndef PLG_COMMON_HOST_SERVICES_H
#define PLG_COMMON_HOST_SERVICES_H

#include <cstdint>

// The host loads the plug-ins as 32-bit Windows libraries, where every
// function across the boundary is stdcall; elsewhere the platform default.
#if defined(_WIN32) && !defined(_WIN64)
#define PLG_CALL __stdcall
#else
#define PLG_CALL
#endif

extern "C" {

// The plug-in's capture callback: a host service that yields a text calls it
// with that text before the service returns.
typedef void(PLG_CALL *ReceiveTextFunc)(const char *text);

// Host services handed to PlgInit.
typedef void(PLG_CALL *GetUrlFunc)(const char *url, ReceiveTextFunc capture);
typedef void(PLG_CALL *PostUrlFunc)(const char *url, const char *fields,
                                    ReceiveTextFunc capture);
typedef void(PLG_CALL *AddLogFunc)(const char *text);
// Any host function, as GetHostFunc returns it; cast to the named type.
typedef void(PLG_CALL *HostFunc)(void);
typedef HostFunc(PLG_CALL *GetHostFuncFunc)(const char *name);
typedef void(PLG_CALL *SaveTextFunc)(const char *path, const char *text);
typedef void(PLG_CALL *SetResultFunc)(const char *text);

// Host services looked up by name through GetHostFunc.
typedef void(PLG_CALL *ShowMsgFunc)(const char *text, int32_t kind);
typedef void(PLG_CALL *ShowHAWindowFunc)(const char *imagePath, int32_t zero,
                                         ReceiveTextFunc capture);
typedef void(PLG_CALL *GetHeadersFunc)(ReceiveTextFunc capture);
typedef void(PLG_CALL *ModQueryFunc)(const char *url);

// The plug-in's exports. The host calls PlgInit first, then PlgGetDirectLink
// once per link, one call at a time, and PlgDestroy when done; PlgInit may
// follow PlgDestroy again.
typedef void(PLG_CALL *PlgInitFunc)(GetUrlFunc getUrl, PostUrlFunc postUrl,
                                    AddLogFunc addLog,
                                    GetHostFuncFunc getHostFunc,
                                    SaveTextFunc saveText,
                                    SetResultFunc setResult, int32_t debug,
                                    const char *workDir);
typedef void(PLG_CALL *PlgGetDirectLinkFunc)(const char *link);
typedef void(PLG_CALL *PlgDestroyFunc)(void);

} // extern "C"

#endif
