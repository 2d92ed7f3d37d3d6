/*
 * Defines two custom BIO methods so that library code can read and write either C++ streams or a
 * byte vector. Each BIO allocates a small state struct on create and deletes it on destroy. The
 * stream or vector is attached afterwards through private ctrl commands, which also mark the BIO
 * initialised. Each method table is built once, on first use. newStreamBio and newVectorBio create
 * a BIO and attach whatever targets they are given. Every callback reports failure as -1 or 0
 * instead of letting an exception escape.
 */
#include "signer/Bio.h"

#include <cstring>
#include <exception>
#include <istream>
#include <limits>
#include <new>
#include <ostream>

#include <openssl/bio.h>

namespace velko::signer {
namespace {

// Neither stream is owned, and either pointer may stay null; reading with no input or writing with
// no output returns -1.
struct StreamPair {
    std::istream* in = nullptr;
    std::ostream* out = nullptr;
};

// The vector is used through its pointer, so it has to outlive the BIO. Reads advance readPosition
// while writes append at the end, so bytes written can later be read through the same BIO.
struct VectorSource {
    std::vector<unsigned char>* bytes = nullptr;
    std::size_t readPosition = 0;
};

// Length of a NUL-terminated text as an int; -1 when it does not fit.
int textLength(const char* text) {
    const std::size_t length = std::strlen(text);
    if (length > static_cast<std::size_t>(std::numeric_limits<int>::max())) return -1;
    return static_cast<int>(length);
}

// BIO_gets contract: at most size - 1 bytes, up to and including a line end,
// always NUL-terminated. PEM reading relies on getting one line per call.
template <typename ReadOne>
int getsLine(char* buffer, int size, ReadOne readOne) {
    if (!buffer || size < 1) return -1;
    int count = 0;
    while (count < size - 1) {
        int c = readOne();
        if (c < 0) break;
        buffer[count++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    // count never exceeds size - 1, so the terminator always fits; with size 1 the buffer gets
    // only the NUL and 0 is returned.
    buffer[count] = '\0';
    return count;
}

// --- std_stream_adapter ---

StreamPair* pairOf(BIO* bio) { return static_cast<StreamPair*>(BIO_get_data(bio)); }

// The callbacks run inside the library's C code, which an exception must not
// cross: a stream with exceptions enabled (or a throwing buffer) fails the
// call instead.
int streamWrite(BIO* bio, const char* buffer, int length) {
    StreamPair* pair = pairOf(bio);
    if (!buffer || !pair || !pair->out || length < 0) return -1;
    try {
        pair->out->write(buffer, length);
    } catch (...) {
        return -1;
    }
    // A failed or short write sets failbit or badbit and is reported as -1, never as a partial
    // count.
    if (pair->out->bad() || pair->out->fail()) return -1;
    return length;
}

int streamRead(BIO* bio, char* buffer, int length) {
    StreamPair* pair = pairOf(bio);
    if (!buffer || !pair || !pair->in || length < 0) return -1;
    try {
        // At the end of the stream read sets eofbit and failbit but gcount still holds the bytes
        // copied, so a short read returns what it got and returns 0 once nothing is left.
        pair->in->read(buffer, length);
    } catch (...) {
        // What was delivered before the failure still counts.
    }
    return static_cast<int>(pair->in->gcount());
}

int streamPuts(BIO* bio, const char* text) {
    if (!text) return -1;
    int length = textLength(text);
    if (length < 0) return -1;
    return streamWrite(bio, text, length);
}

int streamGets(BIO* bio, char* buffer, int size) {
    StreamPair* pair = pairOf(bio);
    if (!pair || !pair->in) return -1;
    std::istream& in = *pair->in;
    return getsLine(buffer, size, [&in]() -> int {
        try {
            auto c = in.get();
            // When get reaches the end it sets failbit, which makes the stream test false.
            // Characters are returned as unsigned char so that a 0xFF byte is not mistaken for -1.
            return in ? static_cast<unsigned char>(c) : -1;
        } catch (...) {
            return -1;
        }
    });
}

long streamCtrl(BIO* bio, int command, long, void* parg) {
    StreamPair* pair = pairOf(bio);
    if (!pair) return 0;
    // Only the attach commands and flush are handled; any other command returns 0.
    switch (command) {
    case BioCtrlAttachInput:
        pair->in = static_cast<std::istream*>(parg);
        BIO_set_init(bio, 1);
        return 1;
    case BioCtrlAttachOutput:
        pair->out = static_cast<std::ostream*>(parg);
        BIO_set_init(bio, 1);
        return 1;
    case BIO_CTRL_FLUSH:
        // Report a flush as done when it is: callers that check BIO_flush would
        // otherwise see every write through this BIO fail.
        if (!pair->out) return 1;
        try {
            pair->out->flush();
        } catch (...) {
            return 0;
        }
        // good() also fails when eofbit is set, so a stream that has reached its end reports the
        // flush as failed.
        return pair->out->good() ? 1 : 0;
    default:
        return 0;
    }
}

int streamCreate(BIO* bio) {
    BIO_set_init(bio, 0);
    BIO_set_flags(bio, 0);
    // With nothrow new an allocation failure gives null instead of throwing, and returning 0 then
    // makes BIO_new fail.
    BIO_set_data(bio, new (std::nothrow) StreamPair{});
    return BIO_get_data(bio) ? 1 : 0;
}

int streamDestroy(BIO* bio) {
    if (!bio) return 0;
    // Deleting a null pointer does nothing, so destroying a BIO whose create failed is harmless.
    delete pairOf(bio);
    BIO_set_data(bio, nullptr);
    BIO_set_init(bio, 0);
    return 1;
}

// --- std_vector_stream_adapter ---

VectorSource* sourceOf(BIO* bio) { return static_cast<VectorSource*>(BIO_get_data(bio)); }

int vectorWrite(BIO* bio, const char* buffer, int length) {
    VectorSource* source = sourceOf(bio);
    if (!buffer || !source || !source->bytes) return -1;
    // A zero-length write succeeds without touching the vector.
    if (length < 1) return length;
    try {
        source->bytes->insert(source->bytes->end(), buffer, buffer + length);
    } catch (const std::exception&) {
        return -1;  // out of memory: the write fails, the library reports it
    }
    return length;
}

int vectorRead(BIO* bio, char* buffer, int length) {
    VectorSource* source = sourceOf(bio);
    if (!buffer || !source || !source->bytes) return -1;
    if (length < 1) return 0;
    const auto& bytes = *source->bytes;
    if (source->readPosition >= bytes.size()) return 0;
    // With a 10-byte vector, position 8 and length 4, two bytes are copied and the position
    // becomes 10; the next read returns 0.
    const std::size_t count = std::min(bytes.size() - source->readPosition, static_cast<std::size_t>(length));
    std::memcpy(buffer, bytes.data() + source->readPosition, count);
    source->readPosition += count;
    return static_cast<int>(count);
}

int vectorPuts(BIO* bio, const char* text) {
    if (!text) return -1;
    int length = textLength(text);
    if (length < 0) return -1;
    return vectorWrite(bio, text, length);
}

int vectorGets(BIO* bio, char* buffer, int size) {
    VectorSource* source = sourceOf(bio);
    if (!source || !source->bytes) return -1;
    return getsLine(buffer, size, [source]() -> int {
        if (source->readPosition >= source->bytes->size()) return -1;
        return (*source->bytes)[source->readPosition++];
    });
}

long vectorCtrl(BIO* bio, int command, long, void* parg) {
    VectorSource* source = sourceOf(bio);
    if (!source) return 0;
    switch (command) {
    case BioCtrlAttachVector:
        source->bytes = static_cast<std::vector<unsigned char>*>(parg);
        // Attaching resets the read position, so reading starts at the beginning of the newly
        // attached vector.
        source->readPosition = 0;
        BIO_set_init(bio, 1);
        return 1;
    case BIO_CTRL_FLUSH:
        return 1;
    default:
        return 0;
    }
}

int vectorCreate(BIO* bio) {
    BIO_set_init(bio, 0);
    BIO_set_flags(bio, 0);
    BIO_set_data(bio, new (std::nothrow) VectorSource{});
    return BIO_get_data(bio) ? 1 : 0;
}

int vectorDestroy(BIO* bio) {
    if (!bio) return 0;
    delete sourceOf(bio);
    BIO_set_data(bio, nullptr);
    BIO_set_init(bio, 0);
    return 1;
}

using Write = int (*)(BIO*, const char*, int);
using Read = int (*)(BIO*, char*, int);
using Puts = int (*)(BIO*, const char*);
using Gets = int (*)(BIO*, char*, int);
using Ctrl = long (*)(BIO*, int, long, void*);
using Lifecycle = int (*)(BIO*);

BIO_METHOD* makeMethod(const char* name, Write write, Read read, Puts puts, Gets gets, Ctrl ctrl, Lifecycle create,
                       Lifecycle destroy) {
    // Both adapters are registered under the same type value, StreamAdapterBioType.
    BIO_METHOD* method = BIO_meth_new(StreamAdapterBioType, name);
    if (!method) return nullptr;
    if (BIO_meth_set_write(method, write) != 1 || BIO_meth_set_read(method, read) != 1 ||
        BIO_meth_set_puts(method, puts) != 1 || BIO_meth_set_gets(method, gets) != 1 ||
        BIO_meth_set_ctrl(method, ctrl) != 1 || BIO_meth_set_create(method, create) != 1 ||
        BIO_meth_set_destroy(method, destroy) != 1) {
        // If any callback cannot be set, the half-built method is freed and null is returned; the
        // BIO constructors then return null as well.
        BIO_meth_free(method);
        return nullptr;
    }
    return method;
}

}  // namespace

const BIO_METHOD* stdStreamAdapterMethod() {
    // The function-local static is initialised once, even with concurrent callers, and is never
    // freed. If creation failed, null is kept and every later call returns null without retrying.
    static const BIO_METHOD* method = makeMethod("std_stream_adapter", streamWrite, streamRead, streamPuts,
                                                 streamGets, streamCtrl, streamCreate, streamDestroy);
    return method;
}

const BIO_METHOD* stdVectorStreamAdapterMethod() {
    static const BIO_METHOD* method = makeMethod("std_vector_stream_adapter", vectorWrite, vectorRead, vectorPuts,
                                                 vectorGets, vectorCtrl, vectorCreate, vectorDestroy);
    return method;
}

BIO* newStreamBio(std::istream* in, std::ostream* out) {
    const BIO_METHOD* method = stdStreamAdapterMethod();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (!bio) return nullptr;
    // The ctrl result is not checked: after a successful create the state struct exists, so the
    // attach commands always return 1.
    if (in) BIO_ctrl(bio, BioCtrlAttachInput, 0, in);
    if (out) BIO_ctrl(bio, BioCtrlAttachOutput, 0, out);
    return bio;
}

BIO* newVectorBio(std::vector<unsigned char>* bytes) {
    const BIO_METHOD* method = stdVectorStreamAdapterMethod();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (!bio) return nullptr;
    if (bytes) BIO_ctrl(bio, BioCtrlAttachVector, 0, bytes);
    return bio;
}

}  // namespace velko::signer
