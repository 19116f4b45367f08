/* The host filter interface: how an image editor (the host) drives a filter
 * plug-in loaded into its own process. There is no such host on Linux, so
 * this header is our own statement of the interface, holding exactly what the
 * Tessora plug-in and our stand-in host (platform/host) exchange.
 *
 * The host calls the plug-in's one exported entry point, PluginMain, on its
 * main thread, once per step ("selector") of a filter run, with a record, a
 * pointer-sized data slot it keeps for the plug-in between calls, and a
 * result it reads back after every call (0 success, negative an error;
 * userCanceledErr a cancel that records nothing).
 *
 * Memory: the host owns every handle. A plug-in asks for one through
 * HandleProcs.newProc, locks it to reach its bytes (lockProc gives their
 * address, which stays valid until unlockProc) and gives it back with
 * disposeProc. Locking is a state, not a count: one unlock undoes any number
 * of locks.
 *
 * Pixels: the plug-in names rectangles (in, out, mask) and a range of planes,
 * then calls advanceState. When that answers 0, inData holds the requested
 * input planes of the in-rectangle interleaved, rows inRowBytes apart, and
 * outData a buffer of the output planes of the out-rectangle (holding the
 * image's current pixels), which the plug-in may overwrite; the host takes
 * the out-buffer into the image at the next advanceState and when the
 * selector returns. Empty rectangles end the host's request loop. 16-bit
 * samples use 0..32768 as full scale, in the machine's byte order.
 *
 * Rectangles are half-open: left and top inside, right and bottom outside.
 * They are 16-bit in FilterRecord; when the host offers bigDocumentData and
 * the plug-in sets its PluginUsing32BitCoordinates to 1, the 32-bit
 * rectangles there are the ones both sides read and write.
 *
 * Byte counts (maxSpace, bufferSpace) are 64-bit.
 */
#ifndef HOSTFILTER_H
#define HOSTFILTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t OSErr;
typedef uint8_t Boolean;
typedef int32_t Fixed; /* 16.16 fixed point: 0x10000 is 1.0 */

/* ---- selectors ------------------------------------------------------------ */

enum {
    filterSelectorAbout = 0,      /* record: AboutRecord */
    filterSelectorParameters = 1, /* record: FilterRecord, for 1 to 5 */
    filterSelectorPrepare = 2,
    filterSelectorStart = 3,
    filterSelectorContinue = 4,
    filterSelectorFinish = 5
};

/* ---- result codes --------------------------------------------------------- */

enum {
    noErr = 0,
    memFullErr = -108,             /* the host could not give the memory asked for */
    userCanceledErr = -128,        /* cancelled, or failed after telling the user */
    filterBadParameters = -30100,  /* the record lacks what the plug-in needs */
    filterBadMode = -30101,        /* the plug-in does not handle this image mode */
    errReportString = -30904       /* the host shows errorString to the user */
};

/* Descriptor answers used by the Tessora plug-in. */
enum {
    descriptorUnknownKeyErr = -19,    /* a key the plug-in does not know */
    descriptorNoWriteTokenErr = -1715 /* the host gave no write token */
};

/* ---- image modes ---------------------------------------------------------- */

enum {
    plugInModeBitmap = 0,
    plugInModeGrayScale = 1,
    plugInModeIndexedColor = 2,
    plugInModeRGBColor = 3,
    plugInModeCMYKColor = 4,
    plugInModeHSLColor = 5,
    plugInModeHSBColor = 6,
    plugInModeMultichannel = 7,
    plugInModeDuotone = 8,
    plugInModeLabColor = 9,
    plugInModeGray16 = 10,
    plugInModeRGB48 = 11
};

/* inputPadding and outputPadding: no padding; a rectangle beyond the image is
 * an error of advanceState. */
enum { plugInWantsErrorOnBoundsException = -3 };

/* ---- rectangles ----------------------------------------------------------- */

typedef struct Rect16 {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
} Rect16;

typedef struct VRect {
    int32_t top;
    int32_t left;
    int32_t bottom;
    int32_t right;
} VRect;

typedef struct Point16 {
    int16_t v;
    int16_t h;
} Point16;

typedef struct VPoint {
    int32_t v;
    int32_t h;
} VPoint;

/* Documents beyond 16-bit coordinates. */
typedef struct BigDocumentStruct {
    int32_t PluginUsing32BitCoordinates; /* set to 1 by the plug-in */
    VPoint imageSize32;
    VRect filterRect32;
    VRect inRect32;
    VRect outRect32;
    VRect maskRect32;
} BigDocumentStruct;

/* ---- handles -------------------------------------------------------------- */

typedef struct HostHandleOpaque* Handle;

typedef Handle (*NewPIHandleProc)(int32_t size);          /* null when refused */
typedef void (*DisposePIHandleProc)(Handle handle);
typedef char* (*LockPIHandleProc)(Handle handle, Boolean moveHigh); /* null when refused */
typedef void (*UnlockPIHandleProc)(Handle handle);

typedef struct HandleProcs {
    NewPIHandleProc newProc;
    DisposePIHandleProc disposeProc;
    LockPIHandleProc lockProc;
    UnlockPIHandleProc unlockProc;
} HandleProcs;

/* ---- scripting descriptors -------------------------------------------------
 * A descriptor is a list of typed values under four-character keys (the
 * characters in order, the first in the most significant byte). The host
 * keeps it in a handle whose contents only the host reads. */

typedef uint32_t DescriptorKeyID;
typedef uint32_t DescriptorTypeID;
typedef Handle PIDescriptorHandle;
typedef struct PIOpaqueReadDescriptor* PIReadDescriptor;
typedef struct PIOpaqueWriteDescriptor* PIWriteDescriptor;

#define HOSTFILTER_FOURCC(a, b, c, d) \
    ((uint32_t)(uint8_t)(a) << 24 | (uint32_t)(uint8_t)(b) << 16 | (uint32_t)(uint8_t)(c) << 8 | (uint32_t)(uint8_t)(d))

enum {
    typeInteger = HOSTFILTER_FOURCC('l', 'o', 'n', 'g'), /* int32_t */
    typeFloat = HOSTFILTER_FOURCC('d', 'o', 'u', 'b')    /* double */
};

/* playInfo: whether the host wants the plug-in's dialog. */
enum { plugInDialogDontDisplay = 0, plugInDialogDisplay = 1, plugInDialogSilent = 2 };
/* recordInfo: whether the recorded step shows the dialog when played. */
enum { plugInDialogOptional = 0, plugInDialogRequired = 1, plugInDialogNone = 2 };

/* expectedKeys ends with 0. Null when the descriptor cannot be read. */
typedef PIReadDescriptor (*OpenReadDescriptorProc)(PIDescriptorHandle descriptor, const DescriptorKeyID* expectedKeys);
typedef OSErr (*CloseReadDescriptorProc)(PIReadDescriptor token);
/* The next key: false at the end. */
typedef Boolean (*GetKeyProc)(PIReadDescriptor token, DescriptorKeyID* key, DescriptorTypeID* type, int32_t* flags);
/* The value of the key getKeyProc gave last: 0, or an error. */
typedef OSErr (*GetIntegerProc)(PIReadDescriptor token, int32_t* value);
typedef OSErr (*GetFloatProc)(PIReadDescriptor token, double* value);

typedef struct ReadDescriptorProcs {
    OpenReadDescriptorProc openReadDescriptorProc;
    CloseReadDescriptorProc closeReadDescriptorProc;
    GetKeyProc getKeyProc;
    GetIntegerProc getIntegerProc;
    GetFloatProc getFloatProc;
} ReadDescriptorProcs;

typedef PIWriteDescriptor (*OpenWriteDescriptorProc)(void); /* null when refused */
/* Ends the writing; the new descriptor's handle goes to *newDescriptor. */
typedef OSErr (*CloseWriteDescriptorProc)(PIWriteDescriptor token, PIDescriptorHandle* newDescriptor);
typedef OSErr (*PutIntegerProc)(PIWriteDescriptor token, DescriptorKeyID key, int32_t value);
typedef OSErr (*PutFloatProc)(PIWriteDescriptor token, DescriptorKeyID key, const double* value);

typedef struct WriteDescriptorProcs {
    OpenWriteDescriptorProc openWriteDescriptorProc;
    CloseWriteDescriptorProc closeWriteDescriptorProc;
    PutIntegerProc putIntegerProc;
    PutFloatProc putFloatProc;
} WriteDescriptorProcs;

typedef struct PIDescriptorParameters {
    int16_t playInfo;              /* plugInDialog... */
    int16_t recordInfo;            /* plugInDialog... */
    PIDescriptorHandle descriptor; /* in: the recorded step, or null; out: what the plug-in wrote */
    WriteDescriptorProcs* writeDescriptorProcs;
    ReadDescriptorProcs* readDescriptorProcs;
} PIDescriptorParameters;

/* ---- suites --------------------------------------------------------------- */

typedef int32_t SPErr; /* 0 success */

/* The host's directory of further services, asked for by name and version. */
typedef struct SPBasicSuite {
    SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, int32_t version);
} SPBasicSuite;

#define kPSGetFileListSuite "Photoshop GetFileList Suite for Plug-ins"
#define kPSGetFileListSuiteVersion4 4

typedef struct PSGetFileListSuite4 {
    /* Opens the web address in the user's browser. */
    OSErr (*browseUrl)(const char* url);
} PSGetFileListSuite4;

/* ---- the records ---------------------------------------------------------- */

typedef struct AboutRecord {
    SPBasicSuite* sSPBasic;
} AboutRecord;

typedef int16_t (*AdvanceStateProc)(void); /* 0: the requested data is there */

typedef struct FilterRecord {
    /* The image. */
    int16_t imageMode;   /* plugInMode... */
    int16_t planes;      /* planes of the image */
    Point16 imageSize;
    Rect16 filterRect;   /* the area to filter (the selection's bounds) */

    /* Memory: what the host can offer, and what the plug-in will want of it. */
    int64_t maxSpace;
    int64_t bufferSpace;

    /* Requests and the data that answers them. */
    Rect16 inRect;
    int16_t inLoPlane;
    int16_t inHiPlane;
    Rect16 outRect;
    int16_t outLoPlane;
    int16_t outHiPlane;
    Rect16 maskRect;
    Boolean supportsPadding;
    int16_t inputPadding;  /* plugInWantsErrorOnBoundsException */
    int16_t outputPadding;
    int16_t samplingSupport; /* non-zero: inputRate is honoured */
    Fixed inputRate;         /* 0x10000: every pixel */
    AdvanceStateProc advanceState;
    void* inData;
    int32_t inRowBytes;
    void* outData;
    int32_t outRowBytes;

    /* Services and the plug-in's own state. */
    HandleProcs* handleProcs;
    Handle parameters;   /* the plug-in's parameters, kept by the host between runs */
    PIDescriptorParameters* descriptorParameters;
    unsigned char* errorString; /* 256 bytes of the host: length byte, then the text */

    /* The document's colour profile. */
    Boolean canUseICCProfiles;
    Handle iCCprofileData;
    int32_t iCCprofileSize;

    BigDocumentStruct* bigDocumentData; /* null when the host has none */
    SPBasicSuite* sSPBasic;
} FilterRecord;

/* The plug-in's exported entry point. */
typedef void (*PluginMainProc)(int16_t selector, void* record, intptr_t* data, int16_t* result);

#ifdef __cplusplus
}
#endif

#endif /* HOSTFILTER_H */
