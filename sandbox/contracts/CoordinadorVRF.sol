// SPDX-License-Identifier: MIT
pragma solidity 0.8.30;

/// Receives the random word of a request it made to a CoordinadorVRF.
interface ConsumidorVRF {
    function recibirAleatoriedad(uint256 solicitudId, uint256 palabra) external;
}

/// Randomness coordinator of the local chain. Consumers ask for a random word; the oracle
/// account answers each request once, and the coordinator hands the word to the consumer.
/// A stand-in for a verifiable random function service: the word is trusted because only
/// the oracle may deliver it.
contract CoordinadorVRF {
    address public immutable oraculo;
    uint256 public ultimaSolicitud;
    /// Consumer of each open request; zero once answered (or never asked).
    mapping(uint256 => address) public consumidorDe;

    event AleatoriedadSolicitada(uint256 indexed solicitudId, address indexed consumidor);
    event AleatoriedadEntregada(uint256 indexed solicitudId, address indexed consumidor, uint256 palabra);

    constructor(address oraculo_) {
        require(oraculo_ != address(0), unicode"oráculo inválido");
        oraculo = oraculo_;
    }

    function solicitarAleatoriedad() external returns (uint256 solicitudId) {
        solicitudId = ++ultimaSolicitud;
        consumidorDe[solicitudId] = msg.sender;
        emit AleatoriedadSolicitada(solicitudId, msg.sender);
    }

    /// Delivers the word of an open request. Reverts (and the request stays open) when the
    /// consumer's callback reverts, so the oracle can try again.
    function cumplir(uint256 solicitudId, uint256 palabra) external {
        require(msg.sender == oraculo, unicode"solo el oráculo");
        address consumidor = consumidorDe[solicitudId];
        require(consumidor != address(0), "solicitud desconocida o ya cumplida");
        delete consumidorDe[solicitudId];
        ConsumidorVRF(consumidor).recibirAleatoriedad(solicitudId, palabra);
        emit AleatoriedadEntregada(solicitudId, consumidor, palabra);
    }
}
