#include <platform/secrets.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <platform/folders.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlane::platform {

namespace {

constexpr size_t key_size = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// Key bytes that wipe themselves when dropped.
struct SecretKey {
    unsigned char bytes[key_size] {};
    ~SecretKey() { sodium_memzero(bytes, sizeof bytes); }
};

Result<void> ensure_sodium()
{
    static const int status = sodium_init();
    if (status < 0)
        return Error("the crypto library could not start");
    return {};
}

Result<void> read_key_file(int fd, SecretKey& key)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return Error(fmt::format("cannot inspect the secret key: {}", std::strerror(errno)));
    if (!S_ISREG(info.st_mode) || info.st_uid != ::getuid())
        return Error("the secret key is not a file of this user");
    if (static_cast<size_t>(info.st_size) != key_size)
        return Error("the secret key has the wrong size");
    if ((info.st_mode & 0077) != 0)
        ::fchmod(fd, 0600);
    size_t done = 0;
    while (done < key_size) {
        auto count = ::pread(fd, key.bytes + done, key_size - done, static_cast<off_t>(done));
        if (count <= 0)
            return Error("cannot read the secret key");
        done += static_cast<size_t>(count);
    }
    return {};
}

Result<bool> load_key(SecretKey& key)
{
    auto path = secret_key_path();
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        return Error(fmt::format("cannot open the secret key: {}", std::strerror(errno)));
    }
    auto outcome = read_key_file(fd, key);
    ::close(fd);
    if (outcome.is_error())
        return outcome.release_error();
    return true;
}

// Makes a fresh key and publishes it with link(), so that two processes
// creating it at once agree on one key: the loser reads the winner's.
Result<void> create_key(SecretKey& key)
{
    auto path = secret_key_path();
    auto folder = path.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return Error(fmt::format("cannot create {}: {}", folder.string(), error.message()));
    ::chmod(folder.c_str(), 0700);

    randombytes_buf(key.bytes, key_size);
    auto temporary = folder / fmt::format(".secret.key.{}.{}", ::getpid(), randombytes_random());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error(fmt::format("cannot create the secret key: {}", std::strerror(errno)));
    bool written = ::write(fd, key.bytes, key_size) == static_cast<ssize_t>(key_size) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.c_str());
        return Error("cannot write the secret key");
    }
    int linked = ::link(temporary.c_str(), path.c_str());
    int link_error = errno;
    ::unlink(temporary.c_str());
    if (linked == 0)
        return {};
    if (link_error != EEXIST)
        return Error(fmt::format("cannot store the secret key: {}", std::strerror(link_error)));
    auto loaded = TRY(load_key(key));
    if (!loaded)
        return Error("the secret key vanished while it was created");
    return {};
}

std::mutex& key_mutex()
{
    static std::mutex mutex;
    return mutex;
}

}

std::filesystem::path secret_key_path() { return config_home() / "VorlaneAI" / "secret.key"; }

Result<std::string> seal_secret(std::string_view plaintext)
{
    TRY(ensure_sodium());
    SecretKey key;
    {
        std::lock_guard lock(key_mutex());
        if (!TRY(load_key(key)))
            TRY(create_key(key));
    }
    std::string blob(nonce_size + plaintext.size() + tag_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    randombytes_buf(out, nonce_size);
    unsigned long long sealed_size = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + nonce_size, &sealed_size,
        reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(), nullptr, 0, nullptr, out, key.bytes);
    blob.resize(nonce_size + sealed_size);
    return blob;
}

Result<std::string> open_secret(std::string_view blob)
{
    TRY(ensure_sodium());
    if (blob.size() < nonce_size + tag_size)
        return Error("the sealed data is truncated");
    SecretKey key;
    {
        std::lock_guard lock(key_mutex());
        if (!TRY(load_key(key)))
            return Error("no secret key exists for this user");
    }
    auto* in = reinterpret_cast<const unsigned char*>(blob.data());
    std::string plaintext(blob.size() - nonce_size - tag_size, '\0');
    unsigned long long opened_size = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plaintext.data()), &opened_size, nullptr,
            in + nonce_size, blob.size() - nonce_size, nullptr, 0, in, key.bytes) != 0)
        return Error("the sealed data does not open with this user's key");
    plaintext.resize(opened_size);
    return plaintext;
}

}
