/*
 * Maps the err numbers to the Spanish messages the program shows the user. It covers both the
 * classic runtime numbers and the program's own numbers from 1001 to 1009. Any number without a
 * case, whether or not it is in err, gets the generic application-defined message.
 */
#include "host/HostServices.h"

namespace merovel {

// Our own wording of the classic runtime messages.
std::wstring StandardErrorText(int number) {
    switch (number) {
    case err::kOverflow: return L"Desbordamiento";
    case err::kOutOfMemory: return L"Memoria insuficiente";
    case err::kBadFileName: return L"Nombre o número de archivo incorrecto";
    case err::kFileNotFound: return L"No se ha encontrado el archivo";
    case err::kDeviceIo: return L"Error de E/S en el dispositivo";
    case err::kFileExists: return L"El archivo ya existe";
    case err::kDiskFull: return L"Disco lleno";
    case err::kPastEndOfFile: return L"Se ha leído más allá del final del archivo";
    case err::kTooManyFiles: return L"Demasiados archivos abiertos";
    case err::kDeviceUnavailable: return L"Dispositivo no disponible";
    case err::kPermissionDenied: return L"Permiso denegado";
    case err::kDiskNotReady: return L"El disco no está preparado";
    case err::kPathFileAccess: return L"Error de acceso a la ruta o al archivo";
    case err::kPathNotFound: return L"No se ha encontrado la ruta de acceso";
    case err::kInvalidProperty: return L"Valor de propiedad no válido";
    // The program's own numbers start here, and each one names the cause so the user sees why that
    // copy failed.
    case err::kNameOfAnotherFile:
        return L"En el destino este nombre es el nombre corto de otro archivo";
    case err::kNameNotKept:
        return L"El destino no guarda nombres acabados en punto o en espacio";
    case err::kChangedWhileCopied:
        return L"El archivo cambió mientras se copiaba";
    // The cloud numbers 1004 to 1007 each have their own wording, split by what the user can do:
    // start the sync client, connect, sign in, or nothing specific.
    case err::kCloudNotRunning:
        return L"El archivo está solo en la nube y OneDrive (o su programa de sincronización) no "
               L"está en marcha";
    case err::kCloudUnreachable:
        return L"El archivo está solo en la nube y no hay conexión para descargarlo";
    case err::kCloudSignIn:
        return L"El archivo está solo en la nube y no se pudo descargar: inicie sesión en OneDrive";
    case err::kCloudFailed:
        return L"El archivo está solo en la nube y no se pudo descargar";
    case err::kCopyDiffers:
        return L"La copia leída del destino no es igual al original";
    // The pass shows kFileInUse as shared, like kPermissionDenied, but its text tells the user to
    // close the other program and run the backup again.
    case err::kFileInUse:
        return L"Otro programa tiene abierto el archivo: ciérrelo y vuelva a hacer la copia de "
               L"seguridad";
    default: return L"Error definido por la aplicación";
    }
}

}  // namespace merovel
