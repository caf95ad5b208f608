// SPDX-License-Identifier: MIT
pragma solidity 0.8.30;

import {CoordinadorVRF, ConsumidorVRF} from "./CoordinadorVRF.sol";

/// The ten-player draw. A player pays a nest's entry and gets a payment hash; with that hash
/// and the signature of the player's user id the player enters one of the nest's ten baskets
/// and receives a number. The tenth entry asks the randomness coordinator for a word; its
/// delivery picks the winner, who gets 90 % of the pot, the operator the other 10 %.
/// When the winner's wallet refuses the prize the other players get their entries back.
contract Zumbelo is ConsumidorVRF {
    uint256 public constant JUGADORES_POR_CANASTA = 10;
    uint256 public constant CANASTAS_POR_NIDO = 10;
    uint256 public constant PORCENTAJE_GANADOR = 90;
    /// Gas handed to each payment, so that a receiving contract cannot stall the draw.
    uint256 public constant GAS_POR_PAGO = 50_000;

    CoordinadorVRF public immutable coordinador;
    address public immutable operador;

    struct Canasta {
        address[10] jugadores;
        uint8 cantidad;
        // The winner was drawn; the players stay listed until the next entry clears them.
        bool finalizada;
        // Counts the draws of this basket; player numbers are kept per round.
        uint64 ronda;
    }

    struct Sorteo {
        uint64 nido;
        uint64 canasta;
        uint64 ronda;
    }

    uint256[4] private precios;
    mapping(address => uint256) private nonces;
    mapping(uint256 => mapping(uint256 => Canasta)) private canastas;
    // nest => basket => round => player => number (1 to 10; 0 when not in that round)
    mapping(uint256 => mapping(uint256 => mapping(uint256 => mapping(address => uint256)))) private numeros;

    /// True once a payment hash has been used to enter a basket.
    mapping(bytes32 => bool) public hashesUsados;
    /// Wallet that paid for a payment hash (zero for a hash this contract never issued).
    mapping(bytes32 => address) public propietarioHash;
    /// Nest a payment hash was paid for.
    mapping(bytes32 => uint256) public nidoDeHash;
    /// Open randomness requests by id.
    mapping(uint256 => Sorteo) public sorteoDeSolicitud;
    /// Payments that a wallet refused, kept for it to withdraw.
    mapping(address => uint256) public pagosPendientes;
    // Held while an entry, a draw or a withdrawal runs: a paid wallet cannot call back in.
    bool transient private ocupado;

    modifier sinReentrada() {
        require(!ocupado, "llamada reentrante");
        ocupado = true;
        _;
        ocupado = false;
    }

    event HashGenerado(address indexed pagador, uint256 nido, bytes32 hashPago);
    event JugadorEntro(uint256 indexed nido, uint256 indexed canasta, address indexed jugador, uint256 numero);
    event SorteoSolicitado(uint256 indexed nido, uint256 indexed canasta, uint256 solicitudId);
    event GanadorDeclarado(uint256 indexed nido, uint256 indexed canasta, address indexed ganador, uint256 numero);
    event PagoFallido(uint256 indexed nido, uint256 indexed canasta, address indexed destinatario, uint256 monto);
    event Reembolsado(uint256 indexed nido, uint256 indexed canasta, address indexed jugador, uint256 monto);
    event CanastaLimpiada(uint256 indexed nido, uint256 indexed canasta, uint256 ronda);

    constructor(CoordinadorVRF coordinador_, address operador_) {
        require(address(coordinador_) != address(0) && operador_ != address(0), unicode"dirección inválida");
        coordinador = coordinador_;
        operador = operador_;
        precios[1] = 0.01 ether;
        precios[2] = 0.02 ether;
        precios[3] = 0.03 ether;
    }

    // ---- Views (constant cost: no loop runs over more than ten places) ----

    function precioNido(uint256 nido) public view returns (uint256) {
        require(nido >= 1 && nido <= 3, unicode"nido inválido");
        return precios[nido];
    }

    function obtenerNonce(address wallet) external view returns (uint256) {
        return nonces[wallet];
    }

    function obtenerJugadores(uint256 nido, uint256 canasta) external view returns (address[] memory jugadores) {
        Canasta storage c = canastas[nido][canasta];
        jugadores = new address[](c.cantidad);
        for (uint256 i = 0; i < c.cantidad; ++i) jugadores[i] = c.jugadores[i];
    }

    function jugadoresEnCanasta(uint256 nido, uint256 canasta) external view returns (uint256) {
        return canastas[nido][canasta].cantidad;
    }

    function numeroDeJugador(address wallet, uint256 nido, uint256 canasta) external view returns (uint256) {
        return numeros[nido][canasta][canastas[nido][canasta].ronda][wallet];
    }

    function estadoCanasta(uint256 nido, uint256 canasta)
        external
        view
        returns (uint256 cantidad, bool finalizada, uint256 ronda)
    {
        Canasta storage c = canastas[nido][canasta];
        return (c.cantidad, c.finalizada, c.ronda);
    }

    // ---- Entry ----

    /// Pays the entry of a nest. `hashSolicitud` is the payer's random request; the payment
    /// hash is derived from it, the payer and the payer's nonce, and announced by HashGenerado.
    function pagarEntrada(uint256 nido, bytes32 hashSolicitud, uint256 nonce)
        external
        payable
        returns (bytes32 hashPago)
    {
        uint256 precio = precioNido(nido);
        require(msg.value == precio, "monto incorrecto");
        require(nonce == nonces[msg.sender], "nonce incorrecto");
        nonces[msg.sender] = nonce + 1;
        hashPago = keccak256(abi.encode(address(this), block.chainid, msg.sender, nido, hashSolicitud, nonce));
        propietarioHash[hashPago] = msg.sender;
        nidoDeHash[hashPago] = nido;
        emit HashGenerado(msg.sender, nido, hashPago);
    }

    /// Enters a basket with an unspent payment hash of that nest. `firma` is the sender's
    /// personal-message signature of keccak256(userId).
    function entrarCanasta(
        string calldata userId,
        bytes calldata firma,
        bytes32 hashPago,
        uint256 nido,
        uint256 canasta
    ) external sinReentrada {
        require(_firmaValida(userId, firma, msg.sender), "firma no validada");
        require(propietarioHash[hashPago] == msg.sender, "hash no pertenece al remitente");
        require(nidoDeHash[hashPago] == nido, "hash no corresponde al nido");
        require(!hashesUsados[hashPago], "hash ya utilizado");
        require(canasta >= 1 && canasta <= CANASTAS_POR_NIDO, unicode"canasta inválida");

        Canasta storage c = canastas[nido][canasta];
        // Also covers the players of a finished draw that is still listed: they enter again
        // only after someone else has cleared the basket.
        require(numeros[nido][canasta][c.ronda][msg.sender] == 0, "jugador ya registrado en la canasta");
        if (c.finalizada) {
            c.finalizada = false;
            c.cantidad = 0;
            c.ronda += 1;
            emit CanastaLimpiada(nido, canasta, c.ronda);
        }
        require(c.cantidad < JUGADORES_POR_CANASTA, "canasta llena: sorteo en curso");

        hashesUsados[hashPago] = true;
        uint256 numero = uint256(c.cantidad) + 1;
        c.jugadores[c.cantidad] = msg.sender;
        c.cantidad = uint8(numero);
        numeros[nido][canasta][c.ronda][msg.sender] = numero;
        emit JugadorEntro(nido, canasta, msg.sender, numero);

        if (numero == JUGADORES_POR_CANASTA) {
            uint256 solicitudId = coordinador.solicitarAleatoriedad();
            sorteoDeSolicitud[solicitudId] = Sorteo(uint64(nido), uint64(canasta), c.ronda);
            emit SorteoSolicitado(nido, canasta, solicitudId);
        }
    }

    // ---- Draw ----

    function recibirAleatoriedad(uint256 solicitudId, uint256 palabra) external override sinReentrada {
        require(msg.sender == address(coordinador), "solo el coordinador");
        Sorteo memory s = sorteoDeSolicitud[solicitudId];
        require(s.nido != 0, "sorteo desconocido");
        delete sorteoDeSolicitud[solicitudId];
        Canasta storage c = canastas[s.nido][s.canasta];
        require(c.ronda == s.ronda && c.cantidad == JUGADORES_POR_CANASTA && !c.finalizada, "sorteo no vigente");
        c.finalizada = true;

        address[10] memory jugadores = c.jugadores;
        uint256 indice = palabra % JUGADORES_POR_CANASTA;
        address ganador = jugadores[indice];
        uint256 precio = precios[s.nido];
        uint256 bote = precio * JUGADORES_POR_CANASTA;
        uint256 premio = (bote * PORCENTAJE_GANADOR) / 100;
        emit GanadorDeclarado(s.nido, s.canasta, ganador, indice + 1);

        if (!_pagar(ganador, premio)) {
            emit PagoFallido(s.nido, s.canasta, ganador, premio);
            // The prize goes back as the entries of the other players.
            for (uint256 i = 0; i < JUGADORES_POR_CANASTA; ++i) {
                if (i == indice) continue;
                address jugador = jugadores[i];
                if (_pagar(jugador, precio)) {
                    emit Reembolsado(s.nido, s.canasta, jugador, precio);
                } else {
                    pagosPendientes[jugador] += precio;
                    emit PagoFallido(s.nido, s.canasta, jugador, precio);
                }
            }
            premio = precio * (JUGADORES_POR_CANASTA - 1);
        }
        uint256 comision = bote - premio;
        if (!_pagar(operador, comision)) {
            pagosPendientes[operador] += comision;
            emit PagoFallido(s.nido, s.canasta, operador, comision);
        }
    }

    /// Withdraws what the sender's wallet refused earlier, to an address of its choice.
    function retirarPendiente(address payable destino) external sinReentrada {
        uint256 monto = pagosPendientes[msg.sender];
        require(monto > 0, "nada pendiente");
        pagosPendientes[msg.sender] = 0;
        (bool ok, ) = destino.call{value: monto}("");
        require(ok, "pago rechazado");
    }

    // ---- Internals ----

    function _pagar(address destino, uint256 monto) private returns (bool ok) {
        (ok, ) = destino.call{value: monto, gas: GAS_POR_PAGO}("");
    }

    function _firmaValida(string calldata userId, bytes calldata firma, address firmante) private pure returns (bool) {
        if (firma.length != 65) return false;
        bytes32 r = bytes32(firma[0:32]);
        bytes32 s = bytes32(firma[32:64]);
        uint8 v = uint8(firma[64]);
        if (v < 27) v += 27;
        if (v != 27 && v != 28) return false;
        // Only the lower half of s: the other half is the same signature mirrored.
        if (uint256(s) > 0x7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF5D576E7357A4501DDFE92F46681B20A0) return false;
        bytes32 mensaje = keccak256(bytes(userId));
        bytes32 digest = keccak256(abi.encodePacked("\x19Ethereum Signed Message:\n32", mensaje));
        address recuperado = ecrecover(digest, v, r, s);
        return recuperado != address(0) && recuperado == firmante;
    }
}
