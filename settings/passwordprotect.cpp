/*
 * Turns clear passwords into sealed text for storage and back again, under one secret key that
 * lives in its own file. Sealing may create that key, while opening only reads it, because a new
 * key could not open anything sealed earlier. Both go through GetKey, which initialises libsodium,
 * reads the key file and, where allowed, creates a missing one and reads it again. Failures come
 * back as a false return with a German text in `problem`, and key bytes are wiped from memory once
 * used.
 */
#include "settings/passwordprotect.h"
#include "base/atomicfile.h"
#include "base/profilestore.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {
constexpr std::size_t kKeySize = crypto_secretbox_KEYBYTES;
static_assert(kKeySize == 32);

// The key bytes, wiped when they go.
struct CKey {
    unsigned char bytes[kKeySize] = {};
    // A plain memset on a dying object may be optimised away; sodium_memzero is not.
    ~CKey() { sodium_memzero(bytes, sizeof bytes); }
};

// Owns a descriptor so that each return path closes it. Copying is deleted because two owners
// would close the same number twice.
class CFd {
public:
    explicit CFd(int fd) : m_Fd(fd) {}
    ~CFd()
    {
        if (m_Fd >= 0)
            close(m_Fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_Fd; }
    bool Close()
    {
        const int fd = m_Fd;
        // Given up before the close, so the destructor does not close the number a second time
        // after another open may have reused it.
        m_Fd = -1;
        return close(fd) == 0;
    }

private:
    int m_Fd;
};

bool SodiumReady(std::string& problem)
{
    // The static runs sodium_init once per process. It returns 1 when the library was already
    // initialised, so success is >= 0, not == 0.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        problem = "Die Verschlüsselungsbibliothek libsodium kann nicht benutzt werden.";
    return ready;
}

// Only Missing lets GetKey create a key. A file that is there but unusable gives Failed and is
// left alone, since replacing it would make the passwords sealed under it unreadable.
enum class KeyState { Ok, Missing, Failed };

KeyState ReadKey(const std::string& path, CKey& key, std::string& problem)
{
    // Not blocking: a FIFO or device in the key's place is refused, not waited on.
    CFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.Get() < 0) {
        if (errno == ENOENT)
            return KeyState::Missing;
        problem = "Die Schlüsseldatei " + path + " kann nicht gelesen werden.";
        return KeyState::Failed;
    }
    struct stat st {};
    // Asked of the open descriptor, not the path, so the checks below apply to the very file that
    // is read, even if the name is replaced meanwhile.
    if (fstat(fd.Get(), &st) != 0) {
        problem = "Die Schlüsseldatei " + path + " kann nicht gelesen werden.";
        return KeyState::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        problem = "Die Schlüsseldatei " + path + " ist keine gewöhnliche Datei und wird nicht benutzt.";
        return KeyState::Failed;
    }
    // One permission bit for group or others is enough to refuse: 0600 passes, 0640 does not.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        problem = "Die Schlüsseldatei " + path +
                  " ist auch für andere Benutzer zugänglich und wird nicht benutzt (chmod 600 behebt das).";
        return KeyState::Failed;
    }
    // One byte more than a key tells a longer file from a whole key.
    unsigned char buffer[kKeySize + 1];
    std::size_t got = 0;
    // read may hand over less than asked, so the loop goes on until the end of the file or 33
    // bytes.
    while (got < sizeof buffer) {
        const ssize_t n = read(fd.Get(), buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            sodium_memzero(buffer, sizeof buffer);
            problem = "Die Schlüsseldatei " + path + " kann nicht gelesen werden.";
            return KeyState::Failed;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // Only exactly 32 bytes count: 31 is a cut-off key, 33 means the file is longer than a key.
    const bool whole = got == kKeySize;
    if (whole)
        std::copy(buffer, buffer + kKeySize, key.bytes);
    sodium_memzero(buffer, sizeof buffer);
    if (!whole) {
        problem = "Die Schlüsseldatei " + path + " ist beschädigt.";
        return KeyState::Failed;
    }
    return KeyState::Ok;
}

// Goes on after short writes and interruptions. A write of 0 bytes counts as failure, so the loop
// cannot spin without progress.
bool WriteAll(int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes a fresh key to a private temporary file and links it to its name, so
// that nobody ever sees a half-written key and two processes agree on one key.
KeyState CreateKey(const std::string& path, std::string& problem)
{
    const std::string cantCreate = "Die Schlüsseldatei " + path + " kann nicht angelegt werden.";
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // A temporary file that a killed run left (it holds a key) goes first.
    RemoveStaleMeriloTempFiles(path);
    std::string temp;
    CFd fd(CreateMeriloTempFile(path, temp));
    if (fd.Get() < 0) {
        problem = cantCreate;
        return KeyState::Failed;
    }
    CKey key;
    randombytes_buf(key.bytes, sizeof key.bytes);
    // The mode is set explicitly because ReadKey refuses a key with group or other bits. The fsync
    // comes before the link, so the final name does not appear ahead of the key bytes on disk.
    const bool written = fchmod(fd.Get(), 0600) == 0 && WriteAll(fd.Get(), key.bytes, sizeof key.bytes) &&
                         fsync(fd.Get()) == 0;
    // Linked while the descriptor still holds the lock that marks it in use.
    const int linked = written ? link(temp.c_str(), path.c_str()) : -1;
    // Saved at once, as unlink and close may overwrite errno.
    const int linkErrno = errno;
    unlink(temp.c_str());
    fd.Close();
    // EEXIST means another process linked its key first. That is success here: this key is dropped
    // and GetKey reads the other one.
    if (!written || (linked != 0 && linkErrno != EEXIST)) {
        problem = cantCreate;
        return KeyState::Failed;
    }
    return KeyState::Ok;
}

bool GetKey(CKey& key, bool bCreate, std::string& problem)
{
    if (!SodiumReady(problem))
        return false;
    const std::string path = PasswordKeyPath();
    KeyState state = ReadKey(path, key, problem);
    if (state == KeyState::Missing && bCreate) {
        state = CreateKey(path, problem);
        // Read back from the file rather than taken from CreateKey, since the key that won the
        // name may be another process's.
        if (state == KeyState::Ok)
            state = ReadKey(path, key, problem);
    }
    if (state == KeyState::Missing)
        problem = "Die Schlüsseldatei " + path + " fehlt.";
    return state == KeyState::Ok;
}
} // namespace

std::string PasswordKeyPath()
{
    return MeriloConfigFolder() + "/Merilo.key";
}

bool IsProtectedPassword(const std::string& stored)
{
    return stored.starts_with(kProtectedPasswordPrefix);
}

bool EnsurePasswordKey(std::string& problem)
{
    CKey key;
    return GetKey(key, true, problem);
}

bool ProtectPassword(const std::string& clear, std::string& stored, std::string& problem)
{
    stored.clear();
    if (clear.empty())
        return true;
    CKey key;
    if (!GetKey(key, true, problem))
        return false;
    // Layout: 24 bytes nonce, 16 bytes authentication tag, then the encrypted text. A password of
    // 8 bytes gives 48.
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size());
    unsigned char* nonce = sealed.data();
    // A nonce must not repeat under one key. A fresh random one also makes the same password look
    // different each time it is stored.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), nonce, key.bytes);
    // The encoded length includes the closing NUL: 48 bytes need 64 characters, so the buffer has
    // 65 and the resize cuts it to 64.
    std::string text(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.find('\0'));
    stored = kProtectedPasswordPrefix + text;
    return true;
}

bool OpenPassword(const std::string& stored, std::string& clear, std::string& problem)
{
    clear.clear();
    if (!IsProtectedPassword(stored)) {
        clear = stored;
        return true;
    }
    const std::string damaged = "Der gespeicherte Wert ist beschädigt oder mit einem anderen Schlüssel geschützt.";
    const std::string text = stored.substr(std::char_traits<char>::length(kProtectedPasswordPrefix));
    std::vector<unsigned char> sealed(text.size() + 1); // never a null buffer
    std::size_t sealedSize = 0;
    if (text.empty() || sodium_base642bin(sealed.data(), sealed.size(), text.data(), text.size(), nullptr, &sealedSize, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        sealedSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        problem = damaged;
        return false;
    }
    CKey key;
    if (!GetKey(key, false, problem))
        return false;
    // Neither subtraction can wrap, because sealedSize was checked to be at least nonce plus tag.
    // A value of exactly that size opens to an empty password.
    const std::size_t cipherSize = sealedSize - crypto_secretbox_NONCEBYTES;
    const std::size_t plainSize = cipherSize - crypto_secretbox_MACBYTES;
    std::vector<unsigned char> plain(plainSize + 1); // never a null buffer
    // Checks the tag before it decrypts, so a wrong key or a single changed byte fails here
    // instead of giving garbage.
    if (crypto_secretbox_open_easy(plain.data(), sealed.data() + crypto_secretbox_NONCEBYTES, cipherSize,
                                   sealed.data(), key.bytes) != 0) {
        problem = damaged;
        return false;
    }
    clear.assign(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(plainSize));
    sodium_memzero(plain.data(), plain.size());
    return true;
}
