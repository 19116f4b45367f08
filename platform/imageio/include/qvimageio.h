/* The image file library libqvImageIO.so as its callers see it: one record
 * and two functions, loaded at run time by name.
 *
 * Files: TIFF, PNG and JPEG holding RGB with 8 or 16 bits a channel and no
 * transparency (TIFF also strips or tiles, contiguous or planar samples;
 * PNG also interlaced), with the embedded ICC profile. Anything that could
 * not be written back without loss (alpha, grey, palette, CMYK, other bit
 * depths, more than one image in a TIFF) is refused at load.
 *
 * Samples: 16-bit samples are held on the 0..32768 scale. A file sample v
 * (0..65535) is loaded as round(v * 32768 / 65535); a held sample h is saved
 * as round(h * 65535 / 32768), 65535 above 32768, so every held value
 * 0..32768 survives a save and a load unchanged.
 *
 * Saving writes a temporary file in the target's folder and renames it over
 * the target; a failure leaves the old file as it was and no temporary
 * behind. The new file keeps the old one's owner, group and mode as far as
 * the process may set them (a process that may not give a file away keeps
 * the group where it is a member of it, and the mode). A symbolic link is
 * followed, also one whose file does not exist yet: the file it names is
 * written. Other hard links to the old file keep the old content: the
 * target becomes a file of its own. A file that is not writable is not
 * replaced. The format written is the one the existing file holds, else the
 * one its name ends with (.tif/.tiff, .png, .jpg/.jpeg/.jpe).
 * Rows are written in the order the file stored them, so what says how the
 * picture is turned is kept: a TIFF's orientation (with its compression when
 * that is none, PackBits, LZW or Deflate, else LZW, and its classic or big
 * form), a JPEG's APP1 segments (Exif, XMP). JPEG is written at quality 95
 * with full chroma resolution (4:4:4) and optimised Huffman tables, since
 * the result replaces the photograph it was made from. Other metadata (PNG
 * text chunks, further TIFF tags) is not carried over.
 *
 * Failures: both functions report every failure by throwing a character
 * string (a `char*`, so both `catch (const char*)` and `catch (char*)`
 * receive it) that says what went wrong in a sentence naming the file (and,
 * where the system gave one, its reason, such as "No space left on
 * device"). The text stays valid until the thread's next call. No other
 * exception leaves either function. They are therefore meant for C++
 * callers; a C caller cannot catch the failure.
 *
 * Memory: the rows and the profile a load hands out belong to the library
 * and stay valid until the process ends; the caller never frees them and
 * may write into the rows. Before it allocates anything, a load makes sure
 * the image can be edited: its rows, a second copy of them, 12 bytes a
 * pixel for the editor's 32-bit display images (the image, its view and the
 * preview) and the effect's working memory for an image of that size (a
 * few megabytes for a small image, growing with the image up to the
 * effect's largest tiles, about 200 megabytes, plus a band of rows) must
 * fit in four fifths of the memory the system has available (less where
 * the process's limits say so): the last fifth stays for the system and
 * the other programs. A larger image is refused with a sentence naming its
 * size, the memory available it needs (what it takes and a quarter more)
 * and the memory available.
 */
#ifndef QVIMAGEIO_H
#define QVIMAGEIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 56 bytes, little-endian, 64-bit. Zero it before a load. */
typedef struct ImageIOParams {
    uint8_t* rgb8;       /*  0: 8-bit R, G, B rows when bits is 8, else NULL */
    uint16_t* rgb16;     /*  8: 16-bit R, G, B rows (0..32768) otherwise, else NULL */
    int32_t rowBytes;    /* 16: bytes from one row to the next */
    int32_t width;       /* 20: pixels a row */
    int32_t height;      /* 24: rows */
    int32_t reserved0;   /* 28: alignment, unused */
    uint8_t* icc;        /* 32: the file's ICC profile, or NULL */
    int32_t iccLen;      /* 40: bytes of the profile, 0 without one */
    int32_t reserved1;   /* 44: alignment, unused */
    int32_t bits;        /* 48: 8 for 8-bit samples; any other value means 16-bit */
    int32_t reserved2;   /* 52: alignment, unused */
} ImageIOParams;

/* Reads the file at path into params. argv (the caller's argument vector)
 * and the last argument (0) are not used. Returns 0 once params is filled;
 * a failure is thrown as a character string and leaves params untouched. */
int qvImageLoad(const char* path, ImageIOParams* params, char** argv, int reserved);

/* Writes params' rows and profile to path (see Saving above). Returns 0;
 * a failure is thrown as a character string. The last argument (0) is not
 * used. */
int qvImageSave(const char* path, const ImageIOParams* params, int reserved);

typedef int (*qvImageLoadFn)(const char*, ImageIOParams*, char**, int);
typedef int (*qvImageSaveFn)(const char*, const ImageIOParams*, int);

#ifdef __cplusplus
}
#endif

#endif /* QVIMAGEIO_H */
